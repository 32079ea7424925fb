/*
 * Loads the configuration file into a text box, tracks whether it has been changed and asks, with
 * a hardware caution, before writing it back. The textChanged handler raises changed_, and both
 * Save and closing consult it, so an unchanged text is neither asked about nor written. Quit and
 * rejecting the dialog both go through close(), which leaves the decision to closeEvent.
 */
#include "editor.h"

#include "services.h"

#include <QCloseEvent>
#include <QFile>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace mono
{

namespace
{
const char* const kCaution =
    "Caution! Improper changes in the stepper configuration may cause hardware damage! ";
}

TEditor::TEditor(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Editor"));
    setWindowTitle(QStringLiteral("Edit Stepper Configuration"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QMenuBar(this);
    QMenu* file = bar->addMenu(QStringLiteral("File"));
    file->addAction(QStringLiteral("Save"), this, [this] { Save1Click(); });
    file->addAction(QStringLiteral("Quit"), this, [this] { Quit1Click(); });
    layout->setMenuBar(bar);
    memo_ = new QPlainTextEdit(this);
    memo_->setObjectName(QStringLiteral("Memo1"));
    memo_->setFont(QFont(QStringLiteral("Courier New")));
    layout->addWidget(memo_);
    connect(memo_, &QPlainTextEdit::textChanged, this, [this] {
        if (!loading_) changed_ = true;
    });
    resize(560, 420);
}

void TEditor::LoadFile(const QString& path)
{
    path_ = path;
    QFile f(path);
    QString text;
    // A file that cannot be opened gives an empty text, while path_ still names the place a save
    // goes to.
    if (f.open(QIODevice::ReadOnly)) text = QString::fromLocal8Bit(f.readAll());
    // setPlainText emits textChanged at once; without loading_ a freshly loaded file would count
    // as changed.
    loading_ = true;
    memo_->setPlainText(text);
    loading_ = false;
    changed_ = false;
}

bool TEditor::writeFile()
{
    QFile f(path_);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    f.write(memo_->toPlainText().toLocal8Bit());
    return true;
}

void TEditor::Save1Click()
{
    if (!changed_) return;
    if (services::messageBox(Icon::Warning, QString::fromLatin1(kCaution) + QStringLiteral("Save anyway?"),
                             Buttons::YesNo) == Answer::Yes &&
        writeFile())
        changed_ = false;
}

void TEditor::closeEvent(QCloseEvent* e)
{
    if (changed_) {
        const Answer a = services::messageBox(
            Icon::Warning, QString::fromLatin1(kCaution) + QStringLiteral("Configurations changed. Save?"),
            Buttons::YesNoCancel);
        if (a == Answer::Cancel) {
            e->ignore();
            return;
        }
        if (a == Answer::Yes) writeFile();
    }
    e->accept();
    // done() ends a running exec() with Accepted whether or not the text was saved; only Cancel
    // keeps the dialog open.
    QDialog::done(QDialog::Accepted);
}

} // namespace mono
