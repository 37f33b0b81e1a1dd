#include "TestSupport.h"

#include <QStringList>

SeamRecorder::SeamRecorder()
{
    m_oldBox = seams::setBoxHandler([this](seams::BoxKind k, const QString &t) { boxes.append({k, t}); });
    m_oldBeep = seams::setBeepHandler([this] { ++beeps; });
    m_oldTick = seams::setTickSource([this]() -> std::uint32_t {
        return fixedTicks ? ticks : seams::systemTickCount();
    });
    m_oldClock = seams::setMonotonicSource([this]() -> std::uint64_t {
        return fixedClock ? clockMs : seams::systemMonotonicMs();
    });
}

SeamRecorder::~SeamRecorder()
{
    seams::setBoxHandler(m_oldBox);
    seams::setBeepHandler(m_oldBeep);
    seams::setTickSource(m_oldTick);
    seams::setMonotonicSource(m_oldClock);
}

QStringList SeamRecorder::texts() const
{
    QStringList r;
    for (const auto &b : boxes)
        r << b.text;
    return r;
}

void SeamRecorder::clear()
{
    boxes.clear();
    beeps = 0;
}
