#include "app/address/settingswindow.h"

#include "app/textfit.h"
#include "engine/deviceengine.h"
#include "protocol/nx4data.h"
#include "rules/addressvalidation.h"
#include "ui_settingswindow.h"

#include <QAbstractTextDocumentLayout>
#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>

#include <algorithm>

namespace {

const QColor Valid(255, 255, 255);
const QColor Invalid(255, 0, 0);

const int DhcpEnable = 1;

void setFieldColour(QLineEdit *field, const QColor &colour)
{
    QPalette palette = field->palette();
    palette.setColor(QPalette::All, QPalette::Base, colour);
    field->setPalette(palette);
}

bool usesDhcp(const QString &dhcpText)
{
    // "Enable" and "Enable Sync" both mean the module takes its address
    // from DHCP.
    return dhcpText.contains(QLatin1String("nable"));
}

} // namespace

settingswindow::settingswindow(QWidget *parent, const ModuleSnapshot &module,
                               network_address *asAddress, const DialogContext &context)
    : QDialog(parent)
    , ui(new Ui::settingswindow)
    , device(module)
    , asAddress(asAddress)
    , context(context)
    , shared(context.shared ? context.shared : &ownState)
{
    ui->setupUi(this);

    // setupUi has bound the on_ slots already. Bind them again after the
    // explicit connections, so that a DHCP change re-evaluates the form
    // before its own slot swaps the button caption.
    disconnect(ui->B_Close, nullptr, this, nullptr);
    disconnect(ui->B_Save, nullptr, this, nullptr);
    disconnect(ui->DHCP_data, nullptr, this, nullptr);
    disconnect(this, &QDialog::finished, this, nullptr);

    connect(ui->B_Close, &QPushButton::clicked, this, &QObject::deleteLater);
    for (QLineEdit *field : {ui->IP_Data, ui->Subnet_Data, ui->Gateway_Data})
        connect(field, &QLineEdit::textChanged, this, [this] { check_input_data(); });
    connect(ui->DHCP_data, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this] { check_input_data(); });
    connect(this, &QDialog::finished, this, &QObject::deleteLater);
    QMetaObject::connectSlotsByName(this);
    connect(&dataExchangeQuery, &QFutureWatcher<CommandResult>::finished, this, [this] {
        const CommandResult result = dataExchangeQuery.result();
        apply(result);
        showDataExchangeState(result.code);
    });
    connect(&changeCommand, &QFutureWatcher<CommandResult>::finished, this,
            &settingswindow::commandEnded);

    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    adaptLayoutToFont();
    fitButtonTexts(this);

    if (asAddress) {
        QString title = ui->Title->toHtml();
        title.replace(QLatin1String("IP-SB"), QLatin1String("IP-AS"));
        title.replace(QLatin1String("Service Bus"), QLatin1String("AS Bus"));
        ui->Title->setHtml(title);
    }

    fillFromDevice();

    ui->B_Save->setEnabled(false);
    for (QLineEdit *field : findChildren<QLineEdit *>())
        field->setEnabled(false);
    ui->DHCP_data->setEnabled(false);

    // Asked once the dialog is up: no command runs in the constructor. The
    // form says nothing until the module has answered. Without an engine
    // there is no socket, and the query's result is there at once.
    if (context.engine) {
        ui->State->setPlainText(QString());
        QMetaObject::invokeMethod(this, &settingswindow::queryDataExchange, Qt::QueuedConnection);
    } else {
        showDataExchangeState(commands().checkDataExchange().result().code);
    }
}

settingswindow::~settingswindow()
{
    // A box of this dialog's change goes with it (the window closing), and
    // a change still polling stops at its next poll.
    delete waitBox;
    if (changing) {
        change->abortRequested = true;
        endChange();
    }
    emit finished();
    delete ui;
}

void settingswindow::adaptLayoutToFont()
{
    // The form is designed in pixels for one font; with another font (or
    // another DPI) every label takes the width its text needs and the
    // columns move along.
    const int titleDesignWidth = ui->Title->width();
    const QList<QTextBrowser *> browsers = findChildren<QTextBrowser *>();
    for (QTextBrowser *browser : browsers) {
        browser->setLineWrapMode(QTextEdit::NoWrap);
        const int natural = int(browser->document()->size().width());
        browser->resize(natural + 5, browser->height());
        browser->viewport()->setAutoFillBackground(false);
    }
    ui->State->setLineWrapMode(QTextEdit::WidgetWidth);

    const double scale = std::max(1.0, double(ui->Title->width()) / titleDesignWidth);
    ui->Logo->move(int(ui->Logo->x() * scale), ui->Logo->y());

    const int valueColumn = ui->SerialTitle->x() + ui->SerialTitle->width() + 40;
    ui->SerialData->move(valueColumn, ui->SerialTitle->y());
    const std::pair<QWidget *, QWidget *> rows[] = {
        {ui->DeviceNameTitle, ui->DeviceNameData}, {ui->IP_Title, ui->IP_Data},
        {ui->Subnet_Title, ui->Subnet_Data},       {ui->Gateway_Title, ui->Gateway_Data},
        {ui->DHCP_Title, ui->DHCP_data},
    };
    for (const auto &[label, value] : rows) {
        label->move(ui->SerialTitle->x(), label->y());
        value->move(valueColumn, label->y());
    }

    const QString mask = QStringLiteral("000.000.000.000");
    ui->IP_Data->setInputMask(mask);
    ui->Gateway_Data->setInputMask(mask);
    ui->Subnet_Data->setInputMask(mask);

    for (QLineEdit *field : findChildren<QLineEdit *>())
        field->setFixedWidth(
            field->fontMetrics().horizontalAdvance(QStringLiteral("000000000000000")));

    ui->State->move(ui->IP_Data->x() + ui->IP_Data->width() + 30, ui->State->y());
    setFixedSize(int(width() * scale), height());
}

DeviceCommands settingswindow::commands() const
{
    return DeviceCommands(context.engine, device);
}

void settingswindow::learn(const ModuleKey &module, const CommandResult &result)
{
    if (module == device.key())
        device.apply(result);
}

void settingswindow::apply(const CommandResult &result)
{
    context.takeResult(device.key(), result);
    device.apply(result);
}

void settingswindow::queryDataExchange()
{
    // The form stays closed until the module has answered (up to three
    // waits); the dialog is on screen meanwhile and can be closed. Nothing
    // is said about the form before the answer.
    ui->State->setPlainText(QString());
    dataExchangeQuery.setFuture(commands().checkDataExchange());
}

void settingswindow::showDataExchangeState(int result)
{
    if (result == 0) {
        for (QLineEdit *field : findChildren<QLineEdit *>())
            field->setEnabled(true);
        ui->State->setPlainText(QString());
        ui->DHCP_data->setEnabled(true);
        check_input_data(false);
    } else if (result == 1) {
        ui->State->setPlainText(
            QStringLiteral("CPU is in data exchange mode!\nNo modifications are allowed!"));
    } else if (device.swUpdateRunning) {
        // A module busy with a software update may not answer the query;
        // the user may still change its address, warned. The form is left
        // unevaluated until the first edit.
        for (QLineEdit *field : findChildren<QLineEdit *>())
            field->setEnabled(true);
        ui->State->setPlainText(QString());
        ui->DHCP_data->setEnabled(true);
        ui->State->setPlainText(QStringLiteral("Warning: SW-Update is running!"));
    } else {
        ui->State->setPlainText(QStringLiteral("CPU State can not be determined"));
    }
}

void settingswindow::fillFromDevice()
{
    const network_address &serviceBus = device.address;
    const network_address &shown = asAddress ? *asAddress : serviceBus;

    ui->DeviceNameData->setPlainText(serviceBus.deviceName);
    ui->SerialData->setPlainText(serviceBus.serialNo);

    // A null address gives an empty text.
    ui->IP_Data->setText(shown.ipAddress.toString());
    ui->Gateway_Data->setText(shown.gateway.toString());
    ui->Subnet_Data->setText(shown.netMask.toString());

    // During a software update the module's DHCP text is not its mode.
    const bool dhcp = usesDhcp(shown.dhcp) && (asAddress || !device.swUpdateRunning);
    ui->DHCP_data->setCurrentIndex(dhcp ? DhcpEnable : 0);
}

void settingswindow::check_input_data(bool enable_input)
{
    if (!enable_input && !ui->IP_Data->isEnabled())
        return;

    QLineEdit *const fields[] = {ui->IP_Data, ui->Gateway_Data, ui->Subnet_Data};
    const bool dhcpSelected = ui->DHCP_data->currentIndex() == DhcpEnable;
    // The unchanged test always compares with the service-bus values.
    const network_address &record = device.address;
    const bool recordUsesDhcp = usesDhcp(record.dhcp);

    bool changed = false;
    bool valid = true;
    QString message;
    bool allParsed = true;

    if (dhcpSelected) {
        for (QLineEdit *field : fields) {
            setFieldColour(field, Valid);
            field->setEnabled(false);
        }
        changed = !recordUsesDhcp;
    } else {
        const QHostAddress *recorded[] = {&record.ipAddress, &record.gateway, &record.netMask};
        QHostAddress parsed[3];
        for (int i = 0; i < 3; ++i) {
            QLineEdit *field = fields[i];
            field->setEnabled(true);
            const bool ok = parsed[i].setAddress(normalizeAddress(field->text()))
                && parsed[i].protocol() == QAbstractSocket::IPv4Protocol;
            if (!ok) {
                setFieldColour(field, Invalid);
                valid = false;
                allParsed = false;
            }
            changed = changed || parsed[i].toString() != recorded[i]->toString();
        }
        if (allParsed) {
            const int faults = validateAddress(parsed[0], parsed[1], parsed[2], &message);
            const int bits[] = {FaultIpAddress, FaultGateway, FaultSubnetMask};
            for (int i = 0; i < 3; ++i) {
                const bool faulty = faults & bits[i];
                setFieldColour(fields[i], faulty ? Invalid : Valid);
                if (faulty)
                    valid = false;
            }
        }
    }

    // A fixed address for a module that now uses DHCP is a change.
    const bool offerSave
        = valid && ((!dhcpSelected && recordUsesDhcp) || changed || device.swUpdateRunning);
    if (!valid) {
        ui->B_Save->setEnabled(false);
        ui->State->setPlainText(
            allParsed
                ? message
                : QStringLiteral("Address Data not valid!\nPlease enter valid Address Data."));
    } else if (offerSave) {
        ui->B_Save->setEnabled(true);
        ui->State->setPlainText(dhcpSelected ? QStringLiteral("DHCP is enabeld.") : QString());
    } else {
        ui->B_Save->setEnabled(false);
        ui->State->setPlainText(dhcpSelected
                                    ? QStringLiteral("DHCP is enabeld.\nNo changes were made.")
                                    : QStringLiteral("No changes were made."));
    }
}

void settingswindow::on_B_Close_clicked()
{
    close();
    deleteLater();
}

void settingswindow::on_settingswindow_finished(int result)
{
    Q_UNUSED(result)
    deleteLater();
}

void settingswindow::on_DHCP_data_currentIndexChanged(int index)
{
    if (index == DhcpEnable) {
        if (shared->rememberedCaption.size() <= 1) {
            shared->rememberedCaption = ui->B_Save->text();
            shared->rememberedSize = ui->B_Save->size();
        }
        ui->B_Save->setText(QStringLiteral("Get IP from DHCP"));
        ui->B_Save->adjustSize();
        ui->B_Save->resize(ui->B_Save->width() + 5, shared->rememberedSize.height());
    } else {
        ui->B_Save->setText(shared->rememberedCaption);
        ui->B_Save->resize(shared->rememberedSize);
    }
    check_input_data(true);
}
