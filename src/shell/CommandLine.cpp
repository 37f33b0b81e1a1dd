/*
 * Turns the program's arguments into an Options value and builds the help and version text, both
 * driven by one table of option rows. parse walks the arguments in order and looks up each name in
 * the table. It takes a value either after "=" or from the next argument, then stores it in the
 * field chosen by the row's Kind. Problems are collected in Options::errors rather than stopping
 * the walk, so a single run reports every bad argument.
 */
#include "shell/CommandLine.h"

#include "base/AppSetup.h"

namespace cli {

namespace {

// The help's words for ports and connections, as this system names them.
#ifdef Q_OS_WIN
const char PortHelp[] = "при запуске открыть порт ИМЯ вместо COM1 (COM1 … COM256)";
const char ConnectionHelp[] = "мультиметр стенда на этот запуск (в настройках не\n"
                              "сохраняется): serial:ПОРТ[,СКОРОСТЬ[,8N1]][,lf]\n"
                              "или tcp:УЗЕЛ[:ПОРТ][,lf] (порт 5025, если не указан);\n"
                              "конец строки lf, cr или crlf";
const char ExampleHelp[] = "например: moxlet --meter tcp:192.168.0.15 --source serial:COM4,9600,8N1,lf\n"
                           "Процедура без окна: moxlet --procedure процедура.json --port COM3 --report отчёты\n";
#else
const char PortHelp[] = "при запуске открыть порт ИМЯ вместо COM1\n"
                        "(в Linux COM1 — это /dev/ttyS0; можно /dev/ttyUSB0 или ttyUSB0)";
const char ConnectionHelp[] = "мультиметр стенда на этот запуск (в настройках не\n"
                              "сохраняется): serial:ПОРТ[,СКОРОСТЬ[,8N1]][,lf],\n"
                              "tcp:УЗЕЛ[:ПОРТ][,lf] (порт 5025, если не указан)\n"
                              "или usbtmc:ФАЙЛ[,lf]; конец строки lf, cr или crlf";
const char ExampleHelp[] = "например: moxlet --meter tcp:192.168.0.15 --source serial:/dev/ttyUSB1,9600,8N1,lf\n"
                           "Процедура без окна: moxlet --procedure процедура.json --port /dev/ttyUSB0 --report отчёты\n";
#endif

// Kind is how parse picks which Options field a matched row fills.
enum class Kind { Help, Version, Port, Trace, Meter, Source, Procedure, Report };

// A row with an empty valueName is a switch; any other row needs a value, and helpText prints
// valueName after the row's names.
struct OptionSpec {
    Kind kind;
    QStringList names;     // without dashes
    QString valueName;     // empty: a switch
    QString description;   // lines of the help text
};

// The table is built once, on the first call. parse and helpText both walk it in this order, so
// the order here is the order of the help.
const QList<OptionSpec> &optionTable()
{
    static const QList<OptionSpec> table = {
        {Kind::Help, {QStringLiteral("h"), QStringLiteral("help"), QStringLiteral("?")}, QString(),
         QStringLiteral("показать эту справку и выйти")},
        {Kind::Version, {QStringLiteral("v"), QStringLiteral("version")}, QString(),
         QStringLiteral("показать версию программы и выйти")},
        {Kind::Port, {QStringLiteral("port")}, QStringLiteral("ИМЯ"),
         QString::fromUtf8(PortHelp)},
        {Kind::Trace, {QStringLiteral("trace")}, QStringLiteral("ФАЙЛ"),
         QStringLiteral("записывать обмен с ЗЛТ в ФАЙЛ: каждую группу байтов\n"
                        "с направлением, каждый сбой с причиной, открытие и\n"
                        "закрытие порта, с временем в миллисекундах")},
        {Kind::Meter, {QStringLiteral("meter")}, QStringLiteral("ПОДКЛЮЧЕНИЕ"),
         QString::fromUtf8(ConnectionHelp)},
        {Kind::Source, {QStringLiteral("source")}, QStringLiteral("ПОДКЛЮЧЕНИЕ"),
         QStringLiteral("источник стенда на этот запуск, в том же виде")},
        {Kind::Procedure, {QStringLiteral("procedure")}, QStringLiteral("ФАЙЛ"),
         QStringLiteral("выполнить процедуру калибровки из ФАЙЛА (JSON) без окна:\n"
                        "строка на каждую точку в стандартный вывод, просьбы\n"
                        "переключить провода в стандартный поток ошибок (Enter —\n"
                        "продолжить); код выхода 0 — все пункты годны, 1 — не\n"
                        "все (не годен, не определено, пропущен), 2 — ошибка")},
        {Kind::Report, {QStringLiteral("report")}, QStringLiteral("ПАПКА"),
         QStringLiteral("куда записать протокол (PDF) и запись калибровки (CSV,\n"
                        "JSON) процедуры; без него — текущая папка")},
    };
    return table;
}

// One-letter names get one dash and longer ones get two, e.g. "h" gives "-h" and "port" gives
// "--port". This holds whatever prefix the user typed.
QString dashed(const QString &name)
{
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

} // namespace

Options parse(const QStringList &arguments)
{
    Options options;
    // Index 0 is the program itself and is skipped.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // A lone "-" or a bare word is reported, and parsing goes on with the next argument.
        if (!argument.startsWith(u'-') || argument.size() < 2) {
            options.errors << QStringLiteral("лишний аргумент «%1»").arg(argument);
            continue;
        }
        // One or two dashes are accepted for any name, so "-port" matches like "--port". For
        // example, "--port=COM3" yields name "port" and value "COM3".
        QString name = argument.mid(argument.startsWith(QStringLiteral("--")) ? 2 : 1);
        QString value;
        const qsizetype equals = name.indexOf(u'=');
        const bool valueAttached = equals >= 0;
        if (valueAttached) {
            value = name.mid(equals + 1);
            name.truncate(equals);
        }
        // The loop does not stop at the first match, so if two rows shared a name the later row
        // would win.
        const OptionSpec *known = nullptr;
        for (const OptionSpec &s : optionTable()) {
            if (s.names.contains(name))
                known = &s;
        }
        // The message quotes the whole argument as typed, dashes and any "=value" included.
        if (!known) {
            options.errors << QStringLiteral("неизвестный параметр «%1»").arg(argument);
            continue;
        }
        // For a switch given "=value", the error is recorded but the switch is still set below.
        // For example, "--help=x" sets help and also adds an error.
        if (known->valueName.isEmpty()) {
            if (valueAttached)
                options.errors << QStringLiteral("параметр %1 не принимает значения").arg(dashed(name));
        } else if (!valueAttached) {
            // Only a missing value at the very end is caught. Otherwise the next argument is taken
            // even if it begins with a dash, so "--port --trace" sets port to "--trace".
            if (i + 1 >= arguments.size()) {
                options.errors << QStringLiteral("после %1 нужно указать %2").arg(dashed(name), known->valueName);
                continue;
            }
            value = arguments.at(++i);
        }
        // A repeated option overwrites the earlier value, so the last one given counts.
        switch (known->kind) {
        case Kind::Help: options.help = true; break;
        case Kind::Version: options.version = true; break;
        case Kind::Port: options.port = value; break;
        case Kind::Trace: options.trace = value; break;
        case Kind::Procedure: options.procedure = value; break;
        case Kind::Report: options.report = value; break;
        case Kind::Meter:
        case Kind::Source: {
            QString error;
            // When fromText yields nothing, the error text it filled in is reported under the
            // option's dashed name.
            const auto c = instruments::InstrumentConnection::fromText(value, &error);
            if (!c)
                options.errors << QStringLiteral("%1: %2").arg(dashed(name), error);
            else if (c->kind == instruments::InstrumentConnection::Kind::UsbTmc
                     && !instruments::usbTmcUnavailableText().isEmpty())
                options.errors << QStringLiteral("%1: %2").arg(dashed(name), instruments::usbTmcUnavailableText());
            else if (c->kind == instruments::InstrumentConnection::Kind::UsbTmc
                     && !instruments::usbTmcUnavailableText().isEmpty())
                options.errors << QStringLiteral("%1: %2").arg(dashed(name), instruments::usbTmcUnavailableText());
            else
                (known->kind == Kind::Meter ? options.meter : options.source) = c;
            break;
        }
        }
    }
    // This is checked after every argument has been read, so "--report" may come before or after
    // "--procedure".
    if (!options.report.isEmpty() && options.procedure.isEmpty())
        options.errors << QStringLiteral("параметр --report действует только вместе с --procedure");
    return options;
}

QString helpText()
{
    // Each head is padded to 23 characters and followed by a space, so descriptions start at 24.
    // Continuation lines get 24 spaces. A longer head is not cut and pushes only its first line to
    // the right.
    constexpr qsizetype column = 24;   // where the descriptions start
    QString text = QStringLiteral("Использование: moxlet [параметры]\n")
        + app::title() + QStringLiteral(": проверка и калибровка ЗЛТ по линии RS-232.\n"
                                        "\n"
                                        "Параметры:\n");
    for (const OptionSpec &s : optionTable()) {
        QStringList forms;
        for (const QString &n : s.names) {
            // "?" is accepted by parse but left out of the help.
            if (n != QStringLiteral("?"))
                forms << dashed(n);
        }
        QString head = QStringLiteral("  ") + forms.join(QStringLiteral(", "));
        if (!s.valueName.isEmpty())
            head += u' ' + s.valueName;
        const QStringList lines = s.description.split(u'\n');
        // split always returns at least one element, so first() is valid even for an empty
        // description.
        text += head.leftJustified(column - 1) + u' ' + lines.first() + u'\n';
        for (qsizetype i = 1; i < lines.size(); ++i)
            text += QString(column, u' ') + lines.at(i) + u'\n';
    }
    // The closing lines end with the platform's own example.
    text += QStringLiteral("\nБез --port программа открывает COM1; порт можно сменить на странице «Настройка».\n"
                           "Приборы стенда без --meter и --source — те, что сохранены в окне «Приборы стенда»,\n")
        + QString::fromUtf8(ExampleHelp);
    return text;
}

QString versionText()
{
    // This is a single line ending in a newline, like helpText.
    return app::title() + QStringLiteral(" (moxlet) ") + app::version() + u'\n';
}

} // namespace cli
