#pragma once
// The stage of the graph tests: the main window and the graph window as
// start-up makes them, with the graph's clock held by the test.

#include <QMenu>
#include <QString>
#include <cstdint>
#include <memory>

#include "SimProcess.h"
#include "TestSupport.h"
#include "controls/TStaticText.h"
#include "display/TUFormGraph.h"
#include "link/WireRecords.h"
#include "mainform/TUFormMain.h"

// The graph's clock when the windows are made: BegT = 1000 s.
constexpr std::uint64_t StartMs = 1000000;

class GraphStage {
protected:
    std::unique_ptr<SeamRecorder> m_seams;
    std::unique_ptr<SimProcess> m_sim;
    std::unique_ptr<TFormMain> m_form;
    std::unique_ptr<TFormGraph> m_graph;

    TFormMain &form() { return *m_form; }
    TFormGraph &graph() { return *m_graph; }

    // Before each test: the recorders, the clock held at StartMs.
    void holdClock()
    {
        m_seams = std::make_unique<SeamRecorder>();
        m_seams->fixedClock = true;
        m_seams->clockMs = StartMs;
    }
    // The main window (on the given port, none by default) and the graph
    // window.
    void start(const QString &port = QStringLiteral("/nonexistent/zlt"))
    {
        m_form = std::make_unique<TFormMain>(port);
        m_graph = std::make_unique<TFormGraph>();
        FormGraph = m_graph.get();
        m_seams->clear();
    }
    TStaticText *indicator(int channel)
    {
        return form().findChild<TStaticText *>(QStringLiteral("StaticText%1").arg(channel));
    }
    // "График" from the menu of the channel's indicator.
    void toggle(int channel)
    {
        SetPopupComponent(form().PopupMenu1, indicator(channel));
        form().NGraph->trigger();
    }
    // Feeds at the clock time ms after BegT was set.
    void feedAt(std::uint64_t ms, const TRcvPak *reply)
    {
        m_seams->clockMs = StartMs + ms;
        form().FeedGraph(reply);
    }
    void feedAt(std::uint64_t ms, const TRcvPak &reply) { feedAt(ms, &reply); }
    // After each test, as at exit: the main window goes first, then the
    // graph window (which finishes a file still being written).
    void tearDown()
    {
        m_form.reset();
        m_graph.reset();
        FormGraph = nullptr;
        closeWindowOnSim(m_form, m_sim, m_seams);
    }
};
