#include "app/textfit.h"

#include <QAbstractItemDelegate>
#include <QAbstractItemModel>
#include <QAbstractTextDocumentLayout>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTextBrowser>
#include <QTextDocument>
#include <QToolButton>
#include <QtMath>

#include <memory>

namespace {

// Below this a text is no easier to read than one cut short.
constexpr qreal SmallestPointSize = 6.0;

int plainTextWidth(const QTextBrowser *browser, const QString &text)
{
    // A copy of the browser's document keeps everything that sets its
    // width: font, tab stops, margin; the browser's paint device gives the
    // metrics its layout uses.
    const std::unique_ptr<QTextDocument> measure(browser->document()->clone());
    measure->documentLayout()->setPaintDevice(browser->document()->documentLayout()->paintDevice());
    measure->setPlainText(text);
    return qCeil(measure->size().width());
}

// The width a button needs to show its whole text with the style's margins
// around it, in the font it draws with.
int neededWidth(const QAbstractButton *button)
{
    // A tool button's size hint is its text and the style's margins.
    if (qobject_cast<const QToolButton *>(button))
        return button->sizeHint().width();
    // A push button's size hint has a minimum width of the style's, so it is
    // no measure of the text: the text is laid out inside the frame (and a
    // default button's indicator) with the button margin on each side.
    const QStyle *style = button->style();
    int frame = style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
    const auto *push = static_cast<const QPushButton *>(button);
    if (push->autoDefault() || push->isDefault())
        frame += style->pixelMetric(QStyle::PM_ButtonDefaultIndicator, nullptr, button);
    const int margin = style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
    const QString text = QString(button->text()).remove(QLatin1Char('&'));
    return button->fontMetrics().horizontalAdvance(text) + 2 * (frame + margin);
}

} // namespace

int unwrappedTextWidth(const QTextBrowser *browser)
{
    QTextDocument measure;
    measure.setDefaultFont(browser->document()->defaultFont());
    measure.setDocumentMargin(browser->document()->documentMargin());
    measure.setHtml(browser->toHtml());
    measure.setTextWidth(-1);
    return int(measure.size().width());
}

void fitButtonTexts(QWidget *form)
{
    QList<QAbstractButton *> buttons;
    for (QPushButton *button : form->findChildren<QPushButton *>())
        buttons.append(button);
    for (QToolButton *button : form->findChildren<QToolButton *>())
        buttons.append(button);
    for (QAbstractButton *button : qAsConst(buttons)) {
        QFont font = button->font();
        while (neededWidth(button) > button->width()
               && font.pointSizeF() - 0.5 >= SmallestPointSize) {
            font.setPointSizeF(font.pointSizeF() - 0.5);
            button->setFont(font);
        }
    }
}

void fitColumnToTexts(QTableView *view, int column, int minimumWidth)
{
    const QAbstractItemModel *model = view->model();
    if (!model)
        return;
    // The widest text by its advance finds the cell; the delegate then says
    // what the cell needs around it, as the view measures it. Most cells
    // draw in the view's font: its metrics are made once.
    const QFontMetrics viewMetrics(view->font());
    int widestRow = -1;
    int widest = -1;
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, column);
        const QString text = index.data(Qt::DisplayRole).toString();
        // A cell's font says only what differs from the view's.
        const QVariant font = index.data(Qt::FontRole);
        const int advance = font.isValid()
            ? QFontMetrics(font.value<QFont>().resolve(view->font())).horizontalAdvance(text)
            : viewMetrics.horizontalAdvance(text);
        if (advance > widest) {
            widest = advance;
            widestRow = row;
        }
    }
    int width = minimumWidth;
    if (widestRow >= 0) {
        QStyleOptionViewItem option;
        option.initFrom(view->viewport());
        option.font = view->font();
        option.state &= ~QStyle::State_MouseOver;
        const QModelIndex index = model->index(widestRow, column);
        const int grid = view->showGrid() ? 1 : 0;
        width = qMax(width, view->itemDelegate(index)->sizeHint(option, index).width() + grid);
    }
    view->horizontalHeader()->resizeSection(column, width);
}

QString elideValueToFit(const QTextBrowser *browser, const QString &prefix, const QString &value,
                        const QString &suffix)
{
    // Scroll bars are off: the viewport is the contents rectangle.
    const int available = browser->contentsRect().width();
    if (plainTextWidth(browser, prefix + value + suffix) <= available)
        return prefix + value + suffix;
    // The longest elision that fits, by halving: a text's width grows with
    // the width it is elided to.
    const QFontMetrics metrics(browser->document()->defaultFont());
    int fits = 0;
    int tooWide = metrics.horizontalAdvance(value);
    while (tooWide - fits > 1) {
        const int middle = (fits + tooWide) / 2;
        const QString elided = metrics.elidedText(value, Qt::ElideRight, middle);
        if (plainTextWidth(browser, prefix + elided + suffix) <= available)
            fits = middle;
        else
            tooWide = middle;
    }
    return prefix + metrics.elidedText(value, Qt::ElideRight, fits) + suffix;
}
