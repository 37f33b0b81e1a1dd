#include "instruments/SharedSessions.h"

#include <QCoreApplication>
#include <QMap>
#include <QPointer>
#include <QTimer>
#include <memory>

#include "instruments/InstrumentSteps.h"

namespace instruments {

namespace {

struct Holder {
    const InstrumentLease *lease = nullptr;
    QString name;
    bool exclusive = false;
};

struct Entry {
    ScpiSession *session = nullptr;  // a child of the registry
    InstrumentLease::Role role = InstrumentLease::Role::Meter;
    InstrumentConnection connection;
    SessionOptions options;
    int timeoutMs = 0;
    QList<Holder> holders;
};

// The sessions of the window thread, by the place of their instrument; what
// is left is closed as the application ends. A session let
// go by its last holder is closed at once and kept, closed, for the next
// taker until the event loop comes round (it may be inside its own signal).
class Registry : public QObject {
public:
    QMap<QString, Entry> entries;

    static QPointer<Registry> &pointer()
    {
        static QPointer<Registry> registry;
        return registry;
    }
    static Registry *instance()
    {
        QPointer<Registry> &registry = pointer();
        if (!registry) {
            registry = new Registry;
            // Closed with the application, while it still runs its threads'
            // last events (a session's worker goes with its thread's end).
            qAddPostRoutine(&Registry::closeAll);
        }
        return registry;
    }
    static void closeAll() { delete pointer().data(); }
    // The registry if there is one (none once the application has gone).
    static Registry *existing() { return pointer(); }

    void reapLater()
    {
        QTimer::singleShot(0, this, [this] {
            for (auto it = entries.begin(); it != entries.end();) {
                if (it->holders.isEmpty()) {
                    delete it->session;
                    it = entries.erase(it);
                } else {
                    ++it;
                }
            }
        });
    }
};

QString heldText(InstrumentLease::Role role, const QString &holder)
{
    return QStringLiteral("%1 занят окном «%2»").arg(roleName(role), holder);
}

} // namespace

QString roleName(InstrumentLease::Role role)
{
    return role == InstrumentLease::Role::Meter ? QStringLiteral("Мультиметр") : QStringLiteral("Источник");
}

QString roleWhose(InstrumentLease::Role role)
{
    return role == InstrumentLease::Role::Meter ? QStringLiteral("мультиметра") : QStringLiteral("источника");
}

InstrumentLease::~InstrumentLease()
{
    release();
}

bool InstrumentLease::take(Role role, const InstrumentConnection &connection, const InstrumentProfile &profile,
                           const QString &holder, bool exclusive, QString *error)
{
    release();
    Registry *r = Registry::instance();
    const QString key = connection.key();
    SessionOptions options = sessionOptions(profile);
    options.name = roleName(role);
    options.whose = roleWhose(role);
    options.traceName = role == Role::Meter ? QByteArrayLiteral("meter") : QByteArrayLiteral("source");
    const auto refuse = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };

    Entry &e = r->entries[key];
    if (!e.holders.isEmpty()) {
        const Holder &first = e.holders.first();
        if (e.role != role)
            return refuse(QStringLiteral("%1: %2 — там %3 окна «%4»")
                              .arg(roleName(role), connection.where(), roleName(e.role).toLower(), first.name));
        if (!(e.connection == connection) || !(e.options == options))
            return refuse(heldText(role, first.name)
                          + QStringLiteral(" с другими настройками подключения или другим профилем"));
        if (exclusive) {
            for (const Holder &h : std::as_const(e.holders))
                if (h.exclusive)
                    return refuse(heldText(role, h.name));
        }
    }
    if (!e.session) {
        e.session = new ScpiSession(r);
    }
    const bool reopen = e.holders.isEmpty() || !(e.session->isOpen() || e.session->isOpening());
    if (e.holders.isEmpty()) {
        e.role = role;
        e.connection = connection;
        e.options = options;
    }
    if (reopen) {
        e.timeoutMs = profile.timeoutMs;
        e.session->open(connection, profile.timeoutMs, options);
    }
    e.holders.append({this, holder, exclusive});
    m_session = e.session;
    m_key = key;
    m_holder = holder;
    m_exclusive = exclusive;
    return true;
}

void InstrumentLease::release()
{
    if (!m_session)
        return;
    ScpiSession *session = m_session;
    m_session = nullptr;
    Registry *r = Registry::existing();
    if (!r)
        return;  // closed with the application
    auto it = r->entries.find(m_key);
    if (it == r->entries.end() || it->session != session)
        return;
    for (int i = 0; i < it->holders.size(); ++i) {
        if (it->holders[i].lease == this) {
            it->holders.removeAt(i);
            break;
        }
    }
    if (it->holders.isEmpty()) {
        // The port is free when this returns; the session object goes once
        // the event loop comes round (this may run inside its signal).
        session->close();
        r->reapLater();
    }
}

void InstrumentLease::setExclusive(bool exclusive)
{
    m_exclusive = exclusive;
    Registry *r = Registry::existing();
    if (!m_session || !r)
        return;
    auto it = r->entries.find(m_key);
    if (it == r->entries.end())
        return;
    for (Holder &h : it->holders)
        if (h.lease == this)
            h.exclusive = exclusive;
}

QStringList holdersOf(const InstrumentConnection &connection)
{
    QStringList names;
    const Registry *r = Registry::existing();
    if (!r)
        return names;
    const auto it = r->entries.constFind(connection.key());
    if (it != r->entries.constEnd())
        for (const Holder &h : it->holders)
            names << h.name;
    return names;
}

int openSharedSessions()
{
    const Registry *r = Registry::existing();
    if (!r)
        return 0;
    int n = 0;
    for (const Entry &e : std::as_const(r->entries))
        if (!e.holders.isEmpty())
            ++n;
    return n;
}

} // namespace instruments
