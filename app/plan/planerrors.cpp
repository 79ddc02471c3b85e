/*
 * Builds the box that lists a plan reader's errors: a plain-text header naming the file and how
 * many errors there are, a read-only list with one line per problem, and an OK button that accepts
 * the dialog.
 */
#include "app/plan/planerrors.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStringList>
#include <QVBoxLayout>

PlanErrors::PlanErrors(QWidget *parent, const QString &path, const QList<PlanProblem> &errors)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("PlanErrors"));
    setWindowTitle(QStringLiteral("Plan"));
    // The caller neither keeps nor deletes the box: closing it deletes it.
    setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(this);
    auto *text = new QLabel(this);
    text->setObjectName(QStringLiteral("Text"));
    // Plain text, so a path or a problem's text is never taken as markup.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setText(
        QStringLiteral("%1: %2 %3 in the plan: it is not opened, nothing is sent.")
            .arg(path)
            .arg(errors.size())
            .arg(errors.size() == 1 ? QStringLiteral("error") : QStringLiteral("errors")));
    layout->addWidget(text);
    QStringList lines;
    lines.reserve(errors.size());
    for (const PlanProblem &error : errors)
        lines.append(error.toString());
    auto *list = new QPlainTextEdit(lines.join(QLatin1Char('\n')), this);
    list->setObjectName(QStringLiteral("Errors"));
    list->setReadOnly(true);
    // Each problem stays on one line; a long one scrolls sideways instead of breaking.
    list->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(list);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    resize(560, 320);
}
