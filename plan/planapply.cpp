#include "plan/planapply.h"

#include "rules/changeresult.h"
#include "protocol/nx4data.h"

#include <QHash>

namespace {

QString oneLine(QString text)
{
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text.trimmed();
}

// Why a module may not be changed at all, or an empty text when it may:
// the address dialog's answers to the data-exchange question.
QString moduleRefusal(int dataExchange, const FoundModule &module)
{
    if (dataExchange == 1)
        return QStringLiteral("CPU is in data exchange mode! No modifications are allowed!");
    if (dataExchange != 0 && !module.swUpdateRunning)
        return QStringLiteral("CPU State can not be determined");
    return {};
}

// Why this change may not go to a module that runs a software update. The
// window offers no name change then, and an address change restarts the
// module.
QString updateRefusal(const PlannedChange &change, const ApplyOptions &options)
{
    if (change.kind == PlannedChange::Name)
        return QStringLiteral("The module runs a software update: its name cannot be changed "
                              "meanwhile.");
    if (!options.yes)
        return QStringLiteral("Warning: SW-Update is running! A change restarts the CPU: "
                              "confirm with --yes");
    return {};
}

} // namespace

QString outcomeText(ChangeOutcome::State state)
{
    switch (state) {
    case ChangeOutcome::NotSent:
        return QStringLiteral("not sent");
    case ChangeOutcome::Done:
        return QStringLiteral("done");
    case ChangeOutcome::Failed:
        return QStringLiteral("failed");
    case ChangeOutcome::Refused:
        return QStringLiteral("refused");
    case ChangeOutcome::Skipped:
        return QStringLiteral("skipped");
    }
    return {};
}

QString addressResultText(int result, const QByteArray &deviceText)
{
    return oneLine(changeResultText(result, deviceText).text);
}

QString nameResultText(int result, const QByteArray &deviceText)
{
    if (result == 0)
        return QStringLiteral("Device Name changed successfully");
    if (result < 0)
        return oneLine(QStringLiteral("Timeout occured!\nPlease rescan for Devices!"));
    return oneLine(QString::fromLatin1(deviceText));
}

QList<ChangeOutcome> applyChanges(const QList<PlannedChange> &changes,
                                  const QList<FoundModule> &found, ModuleCommands *commands,
                                  const ApplyOptions &options,
                                  const std::function<void(int, const ChangeOutcome &)> &progress)
{
    QList<ChangeOutcome> outcomes;
    outcomes.reserve(changes.size());
    for (int i = 0; i < changes.size(); ++i)
        outcomes.append(ChangeOutcome());

    QHash<int, QString> refusalOf; // found module -> why it may not be changed ("" when it may)
    for (int i = 0; i < changes.size(); ++i) {
        const PlannedChange &change = changes.at(i);
        ChangeOutcome &outcome = outcomes[i];

        int blocking = -1;
        for (int before : change.after) {
            if (outcomes.at(before).state != ChangeOutcome::Done)
                blocking = before;
        }
        if (blocking >= 0) {
            outcome.state = ChangeOutcome::Skipped;
            outcome.text
                = QStringLiteral("waits for change %1 (%2), which did not succeed")
                      .arg(blocking + 1)
                      .arg(changes.at(blocking).description(found.at(changes.at(blocking).found)));
        } else {
            if (!refusalOf.contains(change.found)) {
                const int dataExchange = commands->checkDataExchange(change.found);
                refusalOf.insert(change.found, moduleRefusal(dataExchange, found.at(change.found)));
            }
            QString refusal = refusalOf.value(change.found);
            if (refusal.isEmpty() && found.at(change.found).swUpdateRunning)
                refusal = updateRefusal(change, options);
            if (!refusal.isEmpty()) {
                outcome.state = ChangeOutcome::Refused;
                outcome.text = refusal;
            } else {
                QByteArray deviceText;
                switch (change.kind) {
                case PlannedChange::Name:
                    outcome.result
                        = commands->setDeviceName(change.found, change.name, &deviceText);
                    outcome.text = nameResultText(outcome.result, deviceText);
                    break;
                case PlannedChange::Address:
                    outcome.result = commands->changeIp(change.found, change.ip, change.mask,
                                                        change.gateway, &deviceText);
                    outcome.text = addressResultText(outcome.result, deviceText);
                    break;
                case PlannedChange::Dhcp:
                    outcome.result = commands->enableDhcp(change.found, &deviceText);
                    outcome.text = addressResultText(outcome.result, deviceText);
                    break;
                }
                outcome.state = outcome.result == 0 ? ChangeOutcome::Done : ChangeOutcome::Failed;
            }
        }
        if (progress)
            progress(i, outcome);
        if (outcome.state != ChangeOutcome::Done && !options.keepGoing)
            break;
    }
    return outcomes;
}
