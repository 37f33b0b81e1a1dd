// Not a test of the program: it leaks on purpose, so that the test build
// shows it reports a leak of our own code (LeakSanitizer on, suppressions
// limited to system libraries). Registered to pass only when the leak is
// reported.

#include <QString>

namespace {

QString *g_kept = nullptr;

[[gnu::noinline]] void leakOne()
{
    // The string's text is allocated inside Qt: a leak whose allocation
    // passes through a Qt library is ours all the same.
    g_kept = new QString(QStringLiteral("forgotten %1").arg(42));
    g_kept = nullptr;
}

} // namespace

int main()
{
    leakOne();
    return 0;
}
