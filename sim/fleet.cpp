/*
 * Reads a fleet file into Fleet and ModuleConfig values and writes them back. Fleet::fromJson
 * reads the top-level keys, then each module through moduleFromJson. That applies the given keys
 * with applyModuleFields and fills left-out fields from the serial and address with
 * completeDefaults. Fleet::check then enforces rules across modules. FieldReader does the typing
 * and range checks per key and shares one error string with readScripts and readServiceFile, so
 * the first failure stops all further reading. applyModuleFields changes only the keys present in
 * whatever config it is given, and moduleToJson and Fleet::toJson write the same keys back.
 */
#include "sim/fleet.h"

#include "sim/answertext.h"
#include "sim/command.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

#include <limits>

namespace {

// Reads the keys of one JSON object into typed values, remembering the first
// error (with the key's path) and the keys it was asked about, so that an
// unknown key (a typo in a test's fleet) is an error too.
class FieldReader
{
public:
    // error belongs to the caller and may already hold a message; every reader method then only
    // marks its key as known.
    FieldReader(const QJsonObject &object, const QString &path, QString *error)
        : object(object)
        , path(path)
        , error(error)
    { }

    // An empty error string is the only success state, so a caller must pass an empty string to
    // start reading.
    bool ok() const { return error->isEmpty(); }
    bool has(const char *key) const { return object.contains(QLatin1String(key)); }
    QString keyPath(const char *key) const
    {
        return path.isEmpty() ? QString::fromLatin1(key)
                              : path + QLatin1Char('.') + QLatin1String(key);
    }
    // Only the first failure is kept. Key "version" under path "modules[2].serviceFile" reports as
    // "modules[2].serviceFile.version: ...".
    void fail(const char *key, const QString &what)
    {
        if (ok())
            *error = keyPath(key) + QStringLiteral(": ") + what;
    }

    // The key is marked known before anything else, so finish never calls it unknown, even when
    // its value failed or was skipped after an earlier error.
    QJsonValue take(const char *key)
    {
        known.insert(QString::fromLatin1(key));
        return object.value(QLatin1String(key));
    }

    // Latin-1 text that fits an answer line (no colon, line end or NUL) when
    // `lineSafe` is set.
    void text(const char *key, QByteArray *out, bool lineSafe, int maxLength = 255)
    {
        // A missing key leaves *out untouched, so the caller's default or the config's current
        // value stays.
        const QJsonValue value = take(key);
        if (value.isUndefined() || !ok())
            return;
        if (!value.isString())
            return fail(key, QStringLiteral("must be a string"));
        const QString string = value.toString();
        // Checked before toLatin1, which would otherwise replace such characters with '?' without
        // a failure.
        for (const QChar c : string) {
            if (c.unicode() > 0xFF)
                return fail(key, QStringLiteral("must be Latin-1 text"));
        }
        const QByteArray latin1 = string.toLatin1();
        if (lineSafe && !isAnswerSafeText(latin1))
            return fail(key, QStringLiteral("must not contain ':', a line end or NUL"));
        if (latin1.size() > maxLength)
            return fail(key, QStringLiteral("longer than %1 characters").arg(maxLength));
        *out = latin1;
    }

    // Every range passed here fits int, so the cast back keeps the value.
    void integer(const char *key, int *out, qint64 min, qint64 max)
    {
        qint64 value = *out;
        integer64(key, &value, min, max);
        *out = static_cast<int>(value);
    }

    // A number, or a string holding a decimal or 0x-prefixed hex number.
    void integer64(const char *key, qint64 *out, qint64 min, qint64 max)
    {
        const QJsonValue value = take(key);
        if (value.isUndefined() || !ok())
            return;
        qint64 number = 0;
        bool valid = false;
        if (value.isDouble()) {
            const double d = value.toDouble();
            // A double counts only if it survives a round trip through qint64, so 2.5 fails.
            // Strings are read with base 0, so "0x1F" gives 31.
            valid = d == static_cast<double>(static_cast<qint64>(d));
            number = static_cast<qint64>(d);
        } else if (value.isString()) {
            number = value.toString().toLongLong(&valid, 0);
        }
        if (!valid)
            return fail(key, QStringLiteral("must be an integer"));
        if (number < min || number > max)
            return fail(key, QStringLiteral("must lie between %1 and %2").arg(min).arg(max));
        *out = number;
    }

    void real(const char *key, double *out, double min, double max)
    {
        const QJsonValue value = take(key);
        if (value.isUndefined() || !ok())
            return;
        // Only JSON numbers are accepted here, unlike integer64, which also reads strings.
        if (!value.isDouble() || value.toDouble() < min || value.toDouble() > max)
            return fail(key, QStringLiteral("must be a number from %1 to %2").arg(min).arg(max));
        *out = value.toDouble();
    }

    void boolean(const char *key, bool *out)
    {
        const QJsonValue value = take(key);
        if (value.isUndefined() || !ok())
            return;
        if (!value.isBool())
            return fail(key, QStringLiteral("must be true or false"));
        *out = value.toBool();
    }

    // Dotted-decimal IPv4; an empty string (where allowed) gives the null address.
    void address(const char *key, QHostAddress *out, bool emptyAllowed = false)
    {
        const QJsonValue value = take(key);
        if (value.isUndefined() || !ok())
            return;
        QHostAddress parsed;
        // Only an empty string means "no address"; a number or other non-string becomes an empty
        // toString and so fails parseAddress below.
        if (emptyAllowed && value.isString() && value.toString().isEmpty()) {
            *out = QHostAddress();
            return;
        }
        if (!parseAddress(value.toString(), &parsed))
            return fail(key, QStringLiteral("must be a dotted-decimal IPv4 address"));
        *out = parsed;
    }

    void mac(const char *key, QByteArray *out)
    {
        const QJsonValue value = take(key);
        if (value.isUndefined() || !ok())
            return;
        // On a mismatch *out stays as it was.
        if (!parseMac(value.toString(), out))
            fail(key, QStringLiteral("must be six hex bytes separated by '-' or ':'"));
    }

    // Runs over every key after all reads, so a key that no reader asked for becomes the error if
    // nothing failed before.
    bool finish()
    {
        const QStringList keys = object.keys();
        for (const QString &key : keys) {
            if (!known.contains(key) && ok())
                *error = keyPath(key.toLatin1().constData()) + QStringLiteral(": unknown key");
        }
        return ok();
    }

    static bool parseAddress(const QString &text, QHostAddress *out)
    {
        // Each part must be 0-255 and written without leading zeros, and there must be exactly
        // four parts.
        static const QRegularExpression dotted(
            QStringLiteral("^(25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)(\\.(25[0-5]|2[0-4]\\d|1\\d\\d|["
                           "1-9]?\\d)){3}$"));
        if (!dotted.match(text).hasMatch())
            return false;
        *out = QHostAddress(text);
        return true;
    }

    static bool parseMac(const QString &text, QByteArray *out)
    {
        static const QRegularExpression pattern(
            QStringLiteral("^[0-9A-Fa-f]{2}([-:][0-9A-Fa-f]{2}){5}$"));
        if (!pattern.match(text).hasMatch())
            return false;
        // The pattern lets '-' and ':' mix, as in "02:4b-52:01:02:03". Both are removed, and the
        // remaining twelve hex digits become six bytes.
        QString hex = text;
        hex.remove(QLatin1Char('-')).remove(QLatin1Char(':'));
        *out = QByteArray::fromHex(hex.toLatin1());
        return true;
    }

    const QJsonObject object;
    const QString path;

private:
    QString *error;
    QSet<QString> known;
};

// Upper-case and dash-separated, as in 02-4B-52-01-02-03, which parseMac reads back.
QString macText(const QByteArray &mac)
{
    return QString::fromLatin1(mac.toHex('-').toUpper());
}

// A null address is written as "", which address() accepts where emptyAllowed is set.
QString addressText(const QHostAddress &address)
{
    return address.isNull() ? QString() : address.toString();
}

// "192168001002003" passes with groups 192, 168, 1, 2, 3, while "192168256002003" fails on 256.
// completeDefaults uses groups 2 to 4 as MAC bytes.
bool validSerial(const QByteArray &serial)
{
    if (serial.size() != 15)
        return false;
    for (const char c : serial) {
        if (c < '0' || c > '9')
            return false;
    }
    for (int group = 0; group < 5; ++group) {
        if (serial.mid(3 * group, 3).toInt() > 255)
            return false;
    }
    return true;
}

bool readStep(const QJsonValue &value, ScriptStep *step, QString *why)
{
    static const QHash<QString, ScriptStep::Action> answers {
        {QStringLiteral("normal"), ScriptStep::Normal},
        {QStringLiteral("silent"), ScriptStep::Silent},
        {QStringLiteral("previous"), ScriptStep::Previous},
    };
    // A bare string is shorthand for {"answer": ...}, and the step keeps its default delay and
    // times.
    if (value.isString()) {
        if (!answers.contains(value.toString())) {
            *why = QStringLiteral("a step given as text must be normal, silent or previous");
            return false;
        }
        step->action = answers.value(value.toString());
        return true;
    }
    if (!value.isObject()) {
        *why = QStringLiteral("a step is a text or an object");
        return false;
    }
    const QJsonObject object = value.toObject();
    // why serves as the reader's error, so it must arrive empty; keys get no path prefix because
    // readScripts puts "path[i]: " in front itself.
    FieldReader fields(object, QString(), why);
    QByteArray answer;
    QByteArray text;
    QByteArray hex;
    QByteArray error;
    fields.text("answer", &answer, false);
    fields.text("text", &text, false, 65000);
    fields.text("hex", &hex, false, 130000);
    fields.text("error", &error, false, 1000);
    // delay and times go straight into the step, so they hold whichever action is chosen.
    fields.integer("delay", &step->delay, 0, 600000);
    fields.integer("times", &step->times, 1, 1000000);
    if (!fields.finish())
        return false;
    // has() looks at the object, not at what was read, so an empty "text" still counts. An object
    // with none of the four keys keeps the step's default action.
    const int kinds = int(fields.has("answer")) + int(fields.has("text")) + int(fields.has("hex"))
        + int(fields.has("error"));
    if (kinds > 1) {
        *why = QStringLiteral("a step has one of answer, text, hex, error");
        return false;
    }
    if (fields.has("answer")) {
        if (!answers.contains(QString::fromLatin1(answer))) {
            *why = QStringLiteral("answer must be normal, silent or previous");
            return false;
        }
        step->action = answers.value(QString::fromLatin1(answer));
    } else if (fields.has("text")) {
        step->action = ScriptStep::Text;
        step->text = text;
    } else if (fields.has("hex")) {
        step->action = ScriptStep::Text;
        step->text = QByteArray::fromHex(hex);
        // fromHex skips characters that are not hex digits. Comparing its re-encoding with the
        // lower-cased input therefore catches odd digit counts and stray characters, while "0A"
        // passes as "0a".
        if (step->text.toHex() != hex.toLower()) {
            *why = QStringLiteral("hex must be pairs of hex digits");
            return false;
        }
    } else if (fields.has("error")) {
        step->action = ScriptStep::Error;
        step->text = error;
    }
    return true;
}

QJsonValue stepToJson(const ScriptStep &step)
{
    QJsonObject object;
    switch (step.action) {
    case ScriptStep::Normal:
        object.insert(QStringLiteral("answer"), QStringLiteral("normal"));
        break;
    case ScriptStep::Silent:
        object.insert(QStringLiteral("answer"), QStringLiteral("silent"));
        break;
    case ScriptStep::Previous:
        object.insert(QStringLiteral("answer"), QStringLiteral("previous"));
        break;
    case ScriptStep::Text:
        object.insert(QStringLiteral("text"), QString::fromLatin1(step.text));
        break;
    case ScriptStep::Error:
        object.insert(QStringLiteral("error"), QString::fromLatin1(step.text));
        break;
    }
    // delay is written whenever it is not negative, and times only when it differs from 1.
    if (step.delay >= 0)
        object.insert(QStringLiteral("delay"), step.delay);
    if (step.times != 1)
        object.insert(QStringLiteral("times"), step.times);
    return object;
}

// Merges into *scripts. Each named command's steps replace what was there, an empty list removes
// that command's script, and commands not named are kept.
bool readScripts(const QJsonValue &value, const QString &path, Scripts *scripts, QString *error)
{
    if (!value.isObject()) {
        *error = path + QStringLiteral(": must be an object of command names");
        return false;
    }
    const QJsonObject object = value.toObject();
    const QStringList names = commandNames();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString stepsPath = path + QLatin1Char('.') + it.key();
        if (!names.contains(it.key())) {
            *error = stepsPath + QStringLiteral(": not a command name (")
                + names.join(QStringLiteral(", ")) + QLatin1Char(')');
            return false;
        }
        // A single step may stand without a list, as in "reboot": "silent".
        const QJsonArray array
            = it.value().isArray() ? it.value().toArray() : QJsonArray {it.value()};
        QList<ScriptStep> steps;
        for (int i = 0; i < array.size(); ++i) {
            ScriptStep step;
            QString why;
            if (!readStep(array.at(i), &step, &why)) {
                *error = QStringLiteral("%1[%2]: %3").arg(stepsPath).arg(i).arg(why);
                return false;
            }
            steps << step;
        }
        if (steps.isEmpty())
            scripts->remove(it.key());
        else
            scripts->insert(it.key(), steps);
    }
    return true;
}

bool readServiceFile(const QJsonValue &value, const QString &path, ServiceFileConfig *config,
                     QString *error)
{
    if (!value.isObject()) {
        *error = path + QStringLiteral(": must be an object");
        return false;
    }
    // content and lengthPrefix are optional in the config, so they are set only when their key is
    // present; absent keys keep the config's current values.
    FieldReader fields(value.toObject(), path, error);
    fields.integer("version", &config->version, 0, 99);
    fields.boolean("listening", &config->listening);
    fields.integer64("size", &config->size, 0, std::numeric_limits<qint32>::max());
    if (fields.has("content")) {
        QByteArray content;
        fields.text("content", &content, false, std::numeric_limits<int>::max() / 2);
        config->content = content;
    }
    if (fields.has("lengthPrefix")) {
        qint64 prefix = 0;
        // The qint64 temporary takes the whole qint32 range, negatives included, before narrowing.
        fields.integer64("lengthPrefix", &prefix, std::numeric_limits<qint32>::min(),
                         std::numeric_limits<qint32>::max());
        config->lengthPrefix = static_cast<qint32>(prefix);
    }
    fields.boolean("splitPrefix", &config->splitPrefix);
    fields.boolean("closeImmediately", &config->closeImmediately);
    fields.boolean("keepOpen", &config->keepOpen);
    fields.integer64("rate", &config->rate, 0, std::numeric_limits<qint32>::max());
    return fields.finish();
}

// Fields that follow from the serial or the address when the file leaves
// them out, so that a test's fleet can be two keys per module.
void completeDefaults(const FieldReader &given, ModuleConfig *config)
{
    // has() checks the module's JSON, so a value the file gives is never overwritten, even one
    // equal to the default.
    if (!given.has("id"))
        config->id = QString::fromLatin1(config->serial);
    // A fixed seed makes rand repeatable for the same serial; the mask clears the sign bit, so the
    // result is never negative.
    const uint hash = qHash(config->serial, 0x4e5834);
    if (!given.has("rand"))
        config->rand = static_cast<qint32>(hash & 0x7fffffff);
    if (!given.has("mac")) {
        // Serial 192168001002003 gives MAC 02-4B-52-01-02-03, the last three bytes coming from
        // groups 2 to 4. The same serial gives backplaneSerial "009168001002003" and name
        // "nx4-002003".
        config->mac = QByteArray::fromHex("024b52");
        for (int group = 2; group < 5; ++group)
            config->mac += static_cast<char>(config->serial.mid(3 * group, 3).toInt());
    }
    if (!given.has("backplaneSerial"))
        config->backplaneSerial = "009" + config->serial.mid(3);
    if (!given.has("name"))
        config->name = "nx4-" + config->serial.right(6);
    if (!given.has("gateway") && !config->ip.isNull()) {
        const quint32 mask = config->mask.toIPv4Address();
        config->gateway = QHostAddress(((config->ip.toIPv4Address() & mask) | ~mask) - 1);
    }
    if (!given.has("protocolGateway") && !config->protocolIp.isNull()) {
        const quint32 mask = config->protocolMask.toIPv4Address();
        config->protocolGateway
            = QHostAddress(((config->protocolIp.toIPv4Address() & mask) | ~mask) - 1);
    }
}

bool readPool(const QJsonValue &value, QList<QHostAddress> *pool, QString *error)
{
    const QString path = QStringLiteral("dhcpPool");
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (int i = 0; i < array.size(); ++i) {
            QHostAddress address;
            if (!FieldReader::parseAddress(array.at(i).toString(), &address)) {
                *error
                    = QStringLiteral("dhcpPool[%1]: must be a dotted-decimal IPv4 address").arg(i);
                return false;
            }
            *pool << address;
        }
        return true;
    }
    if (!value.isObject()) {
        *error = path + QStringLiteral(": must be a list of addresses or {\"first\", \"count\"}");
        return false;
    }
    FieldReader fields(value.toObject(), path, error);
    QHostAddress first;
    int count = 0;
    fields.address("first", &first);
    fields.integer("count", &count, 1, 65536);
    if (!fields.finish())
        return false;
    // address() leaves first null when the key is absent, so a missing first is caught here, after
    // finish.
    if (first.isNull()) {
        *error = path + QStringLiteral(".first: missing");
        return false;
    }
    for (int i = 0; i < count; ++i)
        *pool << QHostAddress(first.toIPv4Address() + static_cast<quint32>(i));
    return true;
}

bool readDatagrams(const QJsonValue &value, QList<DatagramGroup> *groups, QString *error)
{
    // An element that is not an object reads as an empty object, whose missing "modules" then
    // fails the two-member check.
    const QJsonArray array = value.toArray();
    if (!value.isArray()) {
        *error = QStringLiteral("datagrams: must be a list");
        return false;
    }
    for (int i = 0; i < array.size(); ++i) {
        const QString path = QStringLiteral("datagrams[%1]").arg(i);
        FieldReader fields(array.at(i).toObject(), path, error);
        DatagramGroup group;
        // Taken raw so that finish accepts the key; the names are checked against the fleet only
        // in Fleet::check.
        const QJsonValue members = fields.take("modules");
        fields.integer("spacing", &group.spacing, 0, 60000);
        if (!fields.finish())
            return false;
        for (const QJsonValue &member : members.toArray())
            group.modules << member.toString();
        if (group.modules.size() < 2) {
            *error = path + QStringLiteral(".modules: must name two modules or more");
            return false;
        }
        *groups << group;
    }
    return true;
}

} // namespace

// Every line-safe field passes through this; a colon, CR, LF or NUL anywhere refuses the text.
bool isAnswerSafeText(const QByteArray &text)
{
    return !text.contains(':') && !text.contains('\n') && !text.contains('\r')
        && !text.contains('\0');
}

QByteArray ModuleConfig::nameOnWire() const
{
    // The firmware's own spelling, which the tool's parser looks for.
    return swUpdate ? QByteArray("SW-Upate running") : name;
}

bool applyModuleFields(const QJsonObject &object, const QString &path, ModuleConfig *config,
                       QString *error)
{
    FieldReader fields(object, path, error);
    // id goes through a Latin-1 buffer so that the same character rules and length limit apply,
    // then turns back into a QString.
    QByteArray id = config->id.toLatin1();
    fields.text("id", &id, false, 100);
    config->id = QString::fromLatin1(id);
    fields.text("serial", &config->serial, true);
    if (fields.has("serial") && fields.ok() && !validSerial(config->serial))
        fields.fail("serial",
                    QStringLiteral("must be 15 digits, five groups of three, each 0-255"));
    fields.text("backplaneSerial", &config->backplaneSerial, true, 40);
    fields.text("type", &config->type, true, 80);
    // Checked on the resulting type even when the key is absent. 15 is the length of "KORVA Remote
    // IO", so a marker may appear only as that prefix.
    if (fields.ok()
        && (!config->type.startsWith("KORVA Remote IO")
            || AnswerText::containsMarker(config->type.mid(15))))
        fields.fail("type", QStringLiteral("must begin with \"KORVA Remote IO\" and hold it once"));
    fields.text("name", &config->name, true, 240);
    fields.mac("mac", &config->mac);
    fields.address("ip", &config->ip);
    fields.address("mask", &config->mask);
    fields.address("gateway", &config->gateway, true);
    fields.text("dhcp", &config->dhcp, true, 40);
    fields.integer("slot", &config->slot, 0, 255);
    fields.integer("protocol", &config->protocol, -1000, 1000);
    fields.address("protocolIp", &config->protocolIp, true);
    fields.address("protocolMask", &config->protocolMask, true);
    fields.address("protocolGateway", &config->protocolGateway, true);
    fields.text("protocolDhcp", &config->protocolDhcp, true, 40);
    // JSON null clears rs485; it must be taken by hand so that finish does not call the key
    // unknown. A number sets the value.
    if (fields.has("rs485")) {
        const QJsonValue value = object.value(QStringLiteral("rs485"));
        if (value.isNull()) {
            fields.take("rs485");
            config->rs485.reset();
        } else {
            int rs485 = 0;
            fields.integer("rs485", &rs485, 0, 254);
            config->rs485 = rs485;
        }
    }
    // Read through qint64 temporaries so the full bounds can be checked before narrowing to int
    // and qint32.
    qint64 errorCode = config->errorCode;
    fields.integer64("errorCode", &errorCode, 0, std::numeric_limits<qint32>::max());
    config->errorCode = static_cast<int>(errorCode);
    qint64 rand = config->rand;
    fields.integer64("rand", &rand, std::numeric_limits<qint32>::min(),
                     std::numeric_limits<qint32>::max());
    config->rand = static_cast<qint32>(rand);
    fields.integer("hwRev", &config->hwRev, 1, 255);
    fields.text("swRev", &config->swRev, true, 40);
    fields.boolean("coding", &config->coding);
    fields.boolean("encryptAnswers", &config->encryptAnswers);
    QByteArray partner = config->partner.toLatin1();
    fields.text("partner", &partner, false, 100);
    config->partner = QString::fromLatin1(partner);
    fields.boolean("dataExchange", &config->dataExchange);
    if (fields.has("refusal")) {
        QByteArray refusal;
        fields.text("refusal", &refusal, false);
        // Only "poll" and "answer" are accepted, and refuseInAnswer is true for "answer".
        if (refusal != "poll" && refusal != "answer")
            fields.fail("refusal", QStringLiteral("must be \"poll\" or \"answer\""));
        config->refuseInAnswer = refusal == "answer";
    }
    fields.boolean("swUpdate", &config->swUpdate);
    fields.text("versions", &config->versions, false, 60000);
    if (fields.has("macs")) {
        const QJsonArray macs = fields.take("macs").toArray();
        QList<QByteArray> parsed;
        // Entries that do not parse are dropped, so any bad entry also leaves fewer than five and
        // fails.
        for (const QJsonValue &value : macs) {
            QByteArray mac;
            if (FieldReader::parseMac(value.toString(), &mac))
                parsed << mac;
        }
        if (parsed.size() != 5)
            fields.fail("macs",
                        QStringLiteral("must be a list of five MAC addresses "
                                       "(Device, Port1, Port2, ServBus, Debug)"));
        config->macs = parsed;
    }
    // readServiceFile and readScripts write into the same error string, so they run only while
    // nothing has failed. Their take() marks the key known for finish.
    if (fields.has("serviceFile") && fields.ok())
        readServiceFile(fields.take("serviceFile"), fields.keyPath("serviceFile"),
                        &config->serviceFile, error);
    fields.integer("delay", &config->delay, 0, 600000);
    fields.integer("jitter", &config->jitter, 0, 600000);
    fields.real("loss", &config->loss, 0, 1);
    fields.boolean("answerTwice", &config->answerTwice);
    fields.integer("changeDelay", &config->changeDelay, 0, 600000);
    fields.integer("dhcpDelay", &config->dhcpDelay, 0, 600000);
    fields.integer("rebootTime", &config->rebootTime, 0, 600000);
    if (fields.has("script") && fields.ok())
        readScripts(fields.take("script"), fields.keyPath("script"), &config->script, error);
    if (!fields.finish())
        return false;
    // Checked after finish on the final values, including values kept from the config passed in.
    const std::pair<const char *, QByteArray> texts[]
        = {{"name", config->name},
           {"swRev", config->swRev},
           {"dhcp", config->dhcp},
           {"protocolDhcp", config->protocolDhcp},
           {"backplaneSerial", config->backplaneSerial}};
    for (const auto &text : texts) {
        if (AnswerText::containsMarker(text.second)) {
            *error = path + QLatin1Char('.') + QLatin1String(text.first)
                + QStringLiteral(
                         ": must not hold a marker the tool looks for (\"KORVA Remote IO\", "
                         "\"Redundant Data\", \"Coding implemented\", \"EncryptedData\")");
            return false;
        }
    }
    // Checked on the resulting config, so changing encryptAnswers alone fails while the config's
    // coding is false.
    if (config->encryptAnswers && !config->coding) {
        *error = path + QStringLiteral(".encryptAnswers: needs \"coding\": true");
        return false;
    }
    return true;
}

std::optional<ModuleConfig> moduleFromJson(const QJsonObject &object, const QString &path,
                                           QString *error)
{
    ModuleConfig config;
    if (!applyModuleFields(object, path, &config, error))
        return std::nullopt;
    // serial and ip are required only for a new module. Field errors are reported before a missing
    // key.
    for (const char *required : {"serial", "ip"}) {
        if (!object.contains(QLatin1String(required))) {
            *error
                = path + QLatin1Char('.') + QLatin1String(required) + QStringLiteral(": missing");
            return std::nullopt;
        }
    }
    QString ignored;
    // This reader only answers has() for completeDefaults; its error string is never read.
    completeDefaults(FieldReader(object, path, &ignored), &config);
    return config;
}

std::optional<Fleet> Fleet::fromJson(const QByteArray &json, QString *error)
{
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = QStringLiteral("not JSON: %1 at byte %2")
                     .arg(parseError.errorString())
                     .arg(parseError.offset);
        return std::nullopt;
    }
    if (!document.isObject()) {
        *error = QStringLiteral("a fleet is a JSON object with a \"modules\" list");
        return std::nullopt;
    }
    Fleet fleet;
    // The top-level reader has an empty path, so its errors name bare keys such as "seed".
    FieldReader plant(document.object(), QString(), error);
    const QJsonValue modules = plant.take("modules");
    // Pool and datagram errors are returned before seed and linkRate are read.
    if (plant.has("dhcpPool") && !readPool(plant.take("dhcpPool"), &fleet.dhcpPool, error))
        return std::nullopt;
    if (plant.has("datagrams") && !readDatagrams(plant.take("datagrams"), &fleet.datagrams, error))
        return std::nullopt;
    qint64 seed = fleet.seed;
    plant.integer64("seed", &seed, 0, std::numeric_limits<quint32>::max());
    fleet.seed = static_cast<quint32>(seed);
    // This bound keeps linkRate times 1000000 within qint64.
    plant.integer64("linkRate", &fleet.linkRate, 0, std::numeric_limits<qint64>::max() / 1000000);
    if (!plant.finish())
        return std::nullopt;
    if (!modules.isArray()) {
        *error = QStringLiteral("modules: must be a list");
        return std::nullopt;
    }

    // Modules are read only after the top-level keys pass; the first failing module ends reading
    // and is named as modules[i].
    const QJsonArray array = modules.toArray();
    for (int i = 0; i < array.size(); ++i) {
        const QString path = QStringLiteral("modules[%1]").arg(i);
        if (!array.at(i).isObject()) {
            *error = path + QStringLiteral(": must be an object");
            return std::nullopt;
        }
        const std::optional<ModuleConfig> config
            = moduleFromJson(array.at(i).toObject(), path, error);
        if (!config)
            return std::nullopt;
        fleet.modules << *config;
    }
    *error = fleet.check();
    if (!error->isEmpty())
        return std::nullopt;
    return fleet;
}

int Fleet::indexOf(const QString &idOrSerial) const
{
    // All ids are tried before any serial, so a module whose id equals another module's serial is
    // the one found.
    for (int i = 0; i < modules.size(); ++i) {
        if (modules.at(i).id == idOrSerial)
            return i;
    }
    for (int i = 0; i < modules.size(); ++i) {
        if (QString::fromLatin1(modules.at(i).serial) == idOrSerial)
            return i;
    }
    return -1;
}

// Returns the first problem as a message with its path, or an empty string when all rules hold.
QString Fleet::check() const
{
    QSet<QString> ids;
    QSet<QByteArray> serials;
    for (int i = 0; i < modules.size(); ++i) {
        const ModuleConfig &module = modules.at(i);
        const QString path = QStringLiteral("modules[%1]").arg(i);
        if (module.id.isEmpty())
            return path + QStringLiteral(".id: must not be empty");
        // Ids compare as text and serials as bytes; each must be unique across the fleet.
        if (ids.contains(module.id))
            return path + QStringLiteral(".id: \"%1\" is used twice").arg(module.id);
        if (serials.contains(module.serial))
            return path
                + QStringLiteral(".serial: %1 is used twice")
                      .arg(QString::fromLatin1(module.serial));
        ids.insert(module.id);
        serials.insert(module.serial);
    }
    for (int i = 0; i < modules.size(); ++i) {
        const ModuleConfig &module = modules.at(i);
        if (module.partner.isEmpty())
            continue;
        const int partner = indexOf(module.partner);
        // A partner must resolve to a different module, so naming the module itself, by id or by
        // serial, fails.
        if (partner < 0 || partner == i)
            return QStringLiteral("modules[%1].partner: \"%2\" is no other module of the fleet")
                .arg(i)
                .arg(module.partner);
    }
    QSet<QString> grouped;
    for (int g = 0; g < datagrams.size(); ++g) {
        for (const QString &member : datagrams.at(g).modules) {
            const int index = indexOf(member);
            if (index < 0)
                return QStringLiteral("datagrams[%1].modules: \"%2\" is no module of the fleet")
                    .arg(g)
                    .arg(member);
            // Compared by id, so naming the same module twice, even once by id and once by serial
            // within one group, counts as a repeat.
            if (grouped.contains(modules.at(index).id))
                return QStringLiteral("datagrams[%1].modules: \"%2\" is in two datagrams")
                    .arg(g)
                    .arg(member);
            grouped.insert(modules.at(index).id);
        }
    }
    return {};
}

// Expects a fleet that check accepts, because every member name is looked up here without a test
// for -1.
QStringList Fleet::warnings() const
{
    // The tool looks for "Coding implemented" in the whole text it parses,
    // which for an answer in a shared datagram runs to the datagram's end.
    QStringList lines;
    for (const DatagramGroup &group : datagrams) {
        for (int i = 1; i < group.modules.size(); ++i) {
            const ModuleConfig &module = modules.at(indexOf(group.modules.at(i)));
            // For each coding module, every earlier non-coding module in the same datagram gets
            // one warning.
            for (int before = 0; module.coding && before < i; ++before) {
                const ModuleConfig &earlier = modules.at(indexOf(group.modules.at(before)));
                if (!earlier.coding)
                    lines << QStringLiteral(
                                 "datagram %1: the tool will read \"Coding implemented\" "
                                 "of %2 into %3 too")
                                 .arg(group.modules.join(QLatin1Char('+')), module.id, earlier.id);
            }
        }
    }
    for (const DatagramGroup &group : datagrams) {
        // With spacing 0 no lengths are checked, and the last module of each group is never
        // measured.
        for (int i = 0; group.spacing > 0 && i + 1 < group.modules.size(); ++i) {
            const ModuleConfig &module = modules.at(indexOf(group.modules.at(i)));
            const int partner = module.partner.isEmpty() ? -1 : indexOf(module.partner);
            // The record is built with the partner's config when a partner is named, and with none
            // otherwise.
            const int length
                = AnswerText::record(module, partner < 0 ? nullptr : &modules.at(partner)).size();
            if (length > group.spacing)
                lines << QStringLiteral(
                             "datagram %1: the answer of %2 is %3 bytes, longer than the "
                             "spacing of %4; its last lines are cut")
                             .arg(group.modules.join(QLatin1Char('+')), module.id)
                             .arg(length)
                             .arg(group.spacing);
        }
    }
    return lines;
}

QJsonObject moduleToJson(const ModuleConfig &config)
{
    // Every scalar field is written, even at its default. An unset rs485 becomes JSON null, which
    // applyModuleFields reads back as clearing it.
    QJsonObject object {
        {QStringLiteral("id"), config.id},
        {QStringLiteral("serial"), QString::fromLatin1(config.serial)},
        {QStringLiteral("backplaneSerial"), QString::fromLatin1(config.backplaneSerial)},
        {QStringLiteral("type"), QString::fromLatin1(config.type)},
        {QStringLiteral("name"), QString::fromLatin1(config.name)},
        {QStringLiteral("mac"), macText(config.mac)},
        {QStringLiteral("ip"), addressText(config.ip)},
        {QStringLiteral("mask"), addressText(config.mask)},
        {QStringLiteral("gateway"), addressText(config.gateway)},
        {QStringLiteral("dhcp"), QString::fromLatin1(config.dhcp)},
        {QStringLiteral("slot"), config.slot},
        {QStringLiteral("protocol"), config.protocol},
        {QStringLiteral("protocolIp"), addressText(config.protocolIp)},
        {QStringLiteral("protocolMask"), addressText(config.protocolMask)},
        {QStringLiteral("protocolGateway"), addressText(config.protocolGateway)},
        {QStringLiteral("protocolDhcp"), QString::fromLatin1(config.protocolDhcp)},
        {QStringLiteral("rs485"), config.rs485 ? QJsonValue(*config.rs485) : QJsonValue()},
        {QStringLiteral("errorCode"), config.errorCode},
        {QStringLiteral("rand"), config.rand},
        {QStringLiteral("hwRev"), config.hwRev},
        {QStringLiteral("swRev"), QString::fromLatin1(config.swRev)},
        {QStringLiteral("coding"), config.coding},
        {QStringLiteral("encryptAnswers"), config.encryptAnswers},
        {QStringLiteral("dataExchange"), config.dataExchange},
        {QStringLiteral("refusal"),
         config.refuseInAnswer ? QStringLiteral("answer") : QStringLiteral("poll")},
        {QStringLiteral("swUpdate"), config.swUpdate},
        {QStringLiteral("delay"), config.delay},
        {QStringLiteral("jitter"), config.jitter},
        {QStringLiteral("loss"), config.loss},
        {QStringLiteral("answerTwice"), config.answerTwice},
        {QStringLiteral("changeDelay"), config.changeDelay},
        {QStringLiteral("dhcpDelay"), config.dhcpDelay},
        {QStringLiteral("rebootTime"), config.rebootTime},
    };
    // partner, versions and macs appear only when set, so reading the output back leaves them as
    // they were.
    if (!config.partner.isEmpty())
        object.insert(QStringLiteral("partner"), config.partner);
    if (!config.versions.isEmpty())
        object.insert(QStringLiteral("versions"), QString::fromLatin1(config.versions));
    if (!config.macs.isEmpty()) {
        QJsonArray macs;
        for (const QByteArray &mac : config.macs)
            macs << macText(mac);
        object.insert(QStringLiteral("macs"), macs);
    }
    const ServiceFileConfig &file = config.serviceFile;
    QJsonObject serviceFile {
        {QStringLiteral("version"), file.version},
        {QStringLiteral("listening"), file.listening},
        {QStringLiteral("size"), file.size},
        {QStringLiteral("splitPrefix"), file.splitPrefix},
        {QStringLiteral("closeImmediately"), file.closeImmediately},
        {QStringLiteral("keepOpen"), file.keepOpen},
        {QStringLiteral("rate"), file.rate},
    };
    if (file.content)
        serviceFile.insert(QStringLiteral("content"), QString::fromLatin1(*file.content));
    // content and lengthPrefix appear only when set, matching readServiceFile, which reads them
    // only when present.
    if (file.lengthPrefix)
        serviceFile.insert(QStringLiteral("lengthPrefix"), *file.lengthPrefix);
    object.insert(QStringLiteral("serviceFile"), serviceFile);
    if (!config.script.isEmpty()) {
        QJsonObject scripts;
        for (auto it = config.script.begin(); it != config.script.end(); ++it) {
            QJsonArray steps;
            for (const ScriptStep &step : it.value())
                steps << stepToJson(step);
            scripts.insert(it.key(), steps);
        }
        object.insert(QStringLiteral("script"), scripts);
    }
    return object;
}

QJsonObject Fleet::toJson() const
{
    QJsonArray moduleArray;
    for (const ModuleConfig &module : modules)
        moduleArray << moduleToJson(module);
    // seed is widened to qint64 so that values above the int range are written as they are.
    QJsonObject object {{QStringLiteral("seed"), static_cast<qint64>(seed)},
                        {QStringLiteral("modules"), moduleArray}};
    // linkRate, dhcpPool and datagrams are written only when set, and the pool is always written
    // as a list, never as {"first", "count"}.
    if (linkRate > 0)
        object.insert(QStringLiteral("linkRate"), linkRate);
    if (!dhcpPool.isEmpty()) {
        QJsonArray pool;
        for (const QHostAddress &address : dhcpPool)
            pool << address.toString();
        object.insert(QStringLiteral("dhcpPool"), pool);
    }
    if (!datagrams.isEmpty()) {
        QJsonArray groups;
        for (const DatagramGroup &group : datagrams)
            groups << QJsonObject {
                {QStringLiteral("modules"), QJsonArray::fromStringList(group.modules)},
                {QStringLiteral("spacing"), group.spacing}};
        object.insert(QStringLiteral("datagrams"), groups);
    }
    return object;
}
