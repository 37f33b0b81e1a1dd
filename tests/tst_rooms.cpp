// The rooms of src/ and what they may include: the order in src/rooms.txt,
// no header of a room above a file's own, no headers in a circle, and the
// pure cores free of widget headers however deep the include.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include <functional>

namespace {

// One file of src/, reduced to its includes. Quoted and angled includes are kept apart because
// each kind is checked by different rules.
struct SourceFile {
    QString path;              // "display/GraphExport.cpp", under src/
    QStringList quoted;        // #include "..." as written
    QStringList angled;        // #include <...> as written
};

// A room's index in rooms is its rank: a file may include from rooms at or below its own index. A
// pure entry names a module without its extension.
struct Layout {
    QStringList rooms;   // from the ground up
    QStringList pure;    // "room/Module"
};

// Text after '#' is dropped and blank lines skipped. "rooms:" and "pure:" switch the list that
// later lines go to. Lines before either header are ignored, since list is still null.
Layout ParseLayout(const QString &text)
{
    Layout layout;
    QStringList *list = nullptr;
    for (QString line : text.split(u'\n')) {
        line = line.section(u'#', 0, 0).trimmed();
        if (line.isEmpty())
            continue;
        if (line == u"rooms:")
            list = &layout.rooms;
        else if (line == u"pure:")
            list = &layout.pure;
        else if (list)
            *list << line;
    }
    return layout;
}

SourceFile ParseSource(const QString &path, const QString &text)
{
    // MultilineOption makes ^ match at each line start. captured(1) alone decides the kind, so
    // `#include "ui_Form.h"` is added to quoted as ui_Form.h.
    static const QRegularExpression include(QStringLiteral(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])"),
                                            QRegularExpression::MultilineOption);
    SourceFile f{path, {}, {}};
    for (auto it = include.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        (m.captured(1) == u"<" ? f.angled : f.quoted) << m.captured(2);
    }
    return f;
}

// The first path part: "display/GraphExport.cpp" gives "display". An include without '/' yields
// the whole name, but Violations skips those before asking.
QString RoomOf(const QString &path) { return path.section(u'/', 0, 0); }
// A header and its source are one module; a private header (Name_p.h,
// included by its module's source alone) belongs to that module too.
QString ModuleOf(const QString &path)
{
    // Everything before the first '.': "link/S_p.h" gives "link/S_p", which the chop below turns
    // into "link/S".
    QString m = path.section(u'.', 0, 0);
    if (m.endsWith(QStringLiteral("_p")))
        m.chop(2);
    return m;
}

// Every fault of the tree against the layout, one line each; none when it
// keeps to it. isCoreHeader tells whether an angled Qt include is QtCore's.
QStringList Violations(const Layout &layout, const QList<SourceFile> &files,
                       const std::function<bool(const QString &)> &isCoreHeader)
{
    // Faults come in a fixed order: room faults in file order, then circles, then pure cores.
    // rulesOnSmallTrees compares them in that order.
    QStringList faults;
    QMap<QString, const SourceFile *> byPath;
    for (const SourceFile &f : files)
        byPath.insert(f.path, &f);

    // Rooms and the direction of every include.
    for (const SourceFile &f : files) {
        const int own = layout.rooms.indexOf(RoomOf(f.path));
        // A file whose room is not listed gets one fault, and none of its includes are checked.
        if (own < 0) {
            faults << QStringLiteral("%1: room «%2» is not listed").arg(f.path, RoomOf(f.path));
            continue;
        }
        for (const QString &inc : f.quoted) {
            if (!inc.contains(u'/'))
                continue;   // generated (ui_*.h) or a library's own
            const int target = layout.rooms.indexOf(RoomOf(inc));
            // An include missing from the tree is reported before its room is looked at. An
            // included path in an unlisted room gets index −1, so it never counts as above.
            if (!byPath.contains(inc))
                faults << QStringLiteral("%1 includes %2, which is not in the tree").arg(f.path, inc);
            else if (target > own)
                faults << QStringLiteral("%1 includes %2, a room above its own").arg(f.path, inc);
        }
    }

    // Modules (a header and its source) that include each other in a circle.
    QMap<QString, QSet<QString>> edges;
    for (const SourceFile &f : files) {
        for (const QString &inc : f.quoted) {
            // Includes inside one module (header, source, private header) add no edge, and
            // includes outside the tree are left out, so only modules can form circles.
            if (byPath.contains(inc) && ModuleOf(inc) != ModuleOf(f.path))
                edges[ModuleOf(f.path)].insert(ModuleOf(inc));
        }
    }
    // A module absent from state reads 0, unvisited. State 1 means it is on the current
    // depth-first path.
    QMap<QString, int> state;   // 1 on the path, 2 done
    QStringList path;
    QSet<QString> reported;
    // The lambda is held in std::function so it can call itself recursively.
    std::function<void(const QString &)> visit = [&](const QString &m) {
        state[m] = 1;
        path << m;
        QStringList next = edges.value(m).values();
        // Neighbours are sorted, and QMap keys come sorted, so the circles found and their wording
        // are the same on every run.
        next.sort();
        for (const QString &n : next) {
            if (state.value(n) == 1) {
                // An edge back to a module on the path closes a circle. With path [link/A, link/B,
                // link/C] and n = link/A, the fault reads "link/A → link/B → link/C → link/A".
                QStringList circle = path.mid(path.indexOf(n));
                // The sorted member list is the key, so one circle reached from a different start
                // module is reported only once.
                QStringList key = circle;
                key.sort();
                if (!reported.contains(key.join(u' '))) {
                    reported.insert(key.join(u' '));
                    faults << QStringLiteral("headers in a circle: %1 → %2").arg(circle.join(QStringLiteral(" → ")), n);
                }
            } else if (state.value(n) == 0) {
                visit(n);
            }
        }
        path.removeLast();
        state[m] = 2;
    };
    // Only modules with outgoing edges can start a circle, so only they are walked from.
    QStringList modules = edges.keys();
    for (const QString &m : modules) {
        if (state.value(m) == 0)
            visit(m);
    }

    // The pure cores, through every header of the tree they reach.
    for (const QString &core : layout.pure) {
        QStringList queue;
        // The core's header and source both seed the walk; a core with neither is a fault of its
        // own.
        for (const QString &ext : {QStringLiteral(".h"), QStringLiteral(".cpp")}) {
            if (byPath.contains(core + ext))
                queue << core + ext;
        }
        if (queue.isEmpty()) {
            faults << QStringLiteral("pure core %1 has no file").arg(core);
            continue;
        }
        // via records, for each file reached, the file that first included it, so chain() can walk
        // back to a seed.
        QMap<QString, QString> via;   // file -> the file that included it
        QSet<QString> seen(queue.begin(), queue.end());
        while (!queue.isEmpty()) {
            // Breadth-first order means each file is reached first by a shortest include chain,
            // and seen keeps each file from being queued twice.
            const QString at = queue.takeFirst();
            // Only paths found in byPath are queued, so f is never null.
            const SourceFile *f = byPath.value(at);
            auto chain = [&] {
                QStringList c{at};
                for (QString p = at; via.contains(p); p = via.value(p))
                    c.prepend(via.value(p));
                return c.join(QStringLiteral(" → "));
            };
            for (const QString &inc : f->angled) {
                // Only angled includes starting with Q are judged, so <cstdint> and the like pass.
                if (inc.startsWith(u'Q') && !isCoreHeader(inc))
                    faults << QStringLiteral("pure core %1 reaches <%2>: %3").arg(core, inc, chain());
            }
            for (const QString &inc : f->quoted) {
                // A quoted include without '/', such as a generated ui_P.h, is a fault for a pure
                // core, though the room check skips it.
                if (!inc.contains(u'/')) {
                    faults << QStringLiteral("pure core %1 reaches \"%2\": %3").arg(core, inc, chain());
                } else if (byPath.contains(inc) && !seen.contains(inc)) {
                    seen.insert(inc);
                    via.insert(inc, at);
                    queue << inc;
                }
            }
        }
    }
    return faults;
}

// ZLT_SOURCE_DIR must be a string literal, because it is joined to "/src" by literal
// concatenation.
QString SourceDir() { return QStringLiteral(ZLT_SOURCE_DIR "/src"); }

// A "QtCore/..." path counts as QtCore. Any other path with '/' does not. A bare name counts only
// if the installed Qt has it under QtCore/. The headers path is looked up once.
bool IsQtCoreHeader(const QString &include)
{
    static const QString headers = QLibraryInfo::path(QLibraryInfo::HeadersPath);
    if (include.startsWith(u"QtCore/"))
        return true;
    if (include.contains(u'/'))
        return false;   // QtWidgets/QLabel and the like
    return QFileInfo::exists(headers + QStringLiteral("/QtCore/") + include);
}

} // namespace

class TestRooms : public QObject {
    Q_OBJECT

private slots:
    void rulesOnSmallTrees_data();
    void rulesOnSmallTrees();
    void treeKeepsToItsRooms();
};

void TestRooms::rulesOnSmallTrees_data()
{
    // Each source is "path|include lines", with ';' between lines. expected holds fragments that
    // must appear, one per fault, in order.
    QTest::addColumn<QStringList>("sources");   // "path|#include lines separated by ;"
    QTest::addColumn<QStringList>("pure");
    QTest::addColumn<QStringList>("expected");  // a fragment of each fault, in order

    QTest::newRow("down and sideways only")
        << QStringList{"base/A.h|#include <QString>", "link/B.h|#include \"base/A.h\"",
                       "link/B.cpp|#include \"link/B.h\";#include \"ui_Form.h\""}
        << QStringList{} << QStringList{};
    QTest::newRow("a header of a room above")
        << QStringList{"base/A.cpp|#include \"link/B.h\"", "link/B.h|"}
        << QStringList{} << QStringList{"base/A.cpp includes link/B.h, a room above its own"};
    QTest::newRow("a room not listed")
        << QStringList{"attic/C.cpp|#include \"base/A.h\"", "base/A.h|"}
        << QStringList{} << QStringList{"attic/C.cpp: room «attic» is not listed"};
    QTest::newRow("a header that is not there")
        << QStringList{"link/B.cpp|#include \"base/Gone.h\""}
        << QStringList{} << QStringList{"link/B.cpp includes base/Gone.h, which is not in the tree"};
    // G.cpp → T.h gives the edge link/G → link/T, and T.h → G.h gives link/T → link/G, closing a
    // circle across two modules of one room.
    QTest::newRow("two modules of one room in a circle")
        << QStringList{"link/G.h|", "link/G.cpp|#include \"link/T.h\"", "link/T.h|#include \"link/G.h\""}
        << QStringList{} << QStringList{"headers in a circle: link/G → link/T → link/G"};
    // S_p.h belongs to module link/S, so its includes add no edge and no circle forms.
    QTest::newRow("a private header is its module's own")
        << QStringList{"link/S.h|", "link/S_p.h|#include \"link/S.h\"", "link/S.cpp|#include \"link/S_p.h\""}
        << QStringList{} << QStringList{};
    QTest::newRow("a circle of three, found once")
        << QStringList{"link/A.h|#include \"link/B.h\"", "link/B.h|#include \"link/C.h\"",
                       "link/C.cpp|#include \"link/A.h\"", "link/C.h|"}
        << QStringList{} << QStringList{"headers in a circle: link/A → link/B → link/C → link/A"};
    // P.h is seeded but never included; the chain runs from P.cpp, the seed that leads down to
    // W.h.
    QTest::newRow("a pure core reaching a widget two headers down")
        << QStringList{"link/P.cpp|#include \"link/P.h\";#include \"base/A.h\"", "link/P.h|",
                       "base/A.h|#include \"base/W.h\"", "base/W.h|#include <QLabel>"}
        << QStringList{"link/P"}
        << QStringList{"pure core link/P reaches <QLabel>: link/P.cpp → base/A.h → base/W.h"};
    QTest::newRow("a pure core with QtCore headers only")
        << QStringList{"link/P.h|#include <QString>;#include <QtCore/QList>;#include <cstdint>",
                       "link/P.cpp|#include \"link/P.h\";#include <QObject>"}
        << QStringList{"link/P"} << QStringList{};
    QTest::newRow("a pure core including a generated form")
        << QStringList{"link/P.h|#include \"ui_P.h\""}
        << QStringList{"link/P"} << QStringList{"pure core link/P reaches \"ui_P.h\": link/P.h"};
    // base/A.cpp includes <QLabel>, but the walk reaches only base/A.h, so no fault is raised.
    QTest::newRow("a widget header through a module's source is not followed")
        << QStringList{"link/P.h|#include \"base/A.h\"", "base/A.h|", "base/A.cpp|#include <QLabel>"}
        << QStringList{"link/P"} << QStringList{};
    QTest::newRow("a pure core that is gone")
        << QStringList{"link/B.h|"} << QStringList{"link/Gone"} << QStringList{"pure core link/Gone has no file"};
}

void TestRooms::rulesOnSmallTrees()
{
    QFETCH(QStringList, sources);
    QFETCH(QStringList, pure);
    QFETCH(QStringList, expected);
    // Two rooms, base below link, so link may include base but not the other way.
    const Layout layout{{"base", "link"}, pure};
    QList<SourceFile> files;
    for (const QString &s : sources)
        files << ParseSource(s.section(u'|', 0, 0), s.section(u'|', 1).replace(u';', u'\n'));
    // The lambda treats QtCore/ paths and these three names as QtCore headers, so these rows do
    // not depend on the installed Qt.
    const QSet<QString> core{"QString", "QObject", "QList"};
    const QStringList faults =
        Violations(layout, files, [&](const QString &h) { return h.startsWith(u"QtCore/") || core.contains(h); });
    // The counts are compared first, so the index loop stays in range and extra faults fail the
    // test.
    QCOMPARE(faults.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QVERIFY2(faults[i].contains(expected[i]), qPrintable(faults[i]));
}

void TestRooms::treeKeepsToItsRooms()
{
    QFile rooms(SourceDir() + QStringLiteral("/rooms.txt"));
    QVERIFY2(rooms.open(QIODevice::ReadOnly), qPrintable(rooms.fileName()));
    const Layout layout = ParseLayout(QString::fromUtf8(rooms.readAll()));
    // These lower bounds fail if rooms.txt is read wrongly and parses to almost nothing, which
    // would let any tree pass.
    QVERIFY(layout.rooms.size() >= 10);
    QVERIFY(!layout.pure.isEmpty());

    QList<SourceFile> files;
    const QDir src(SourceDir());
    QDirIterator it(SourceDir(), {"*.h", "*.cpp"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Paths are made relative to src/ so they match how quoted includes are written.
        files << ParseSource(src.relativeFilePath(f.fileName()), QString::fromUtf8(f.readAll()));
    }
    QVERIFY(files.size() > 100);
    // The check knows a widget header when it sees one on this machine.
    QVERIFY(IsQtCoreHeader(QStringLiteral("QString")));
    QVERIFY(!IsQtCoreHeader(QStringLiteral("QWidget")));

    // The real tree is checked with the installed Qt's headers, and every fault is listed in the
    // failure message.
    const QStringList faults = Violations(layout, files, IsQtCoreHeader);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
}

QTEST_GUILESS_MAIN(TestRooms)
#include "tst_rooms.moc"
