#include "CViewerDlg.h"

#include "object_names.h"

#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

namespace vdui
{

CViewerDlg::CViewerDlg(int width, int height, const QString& caption, QWidget* parent)
    : QDialog(parent), m_caption(caption), m_width(width), m_height(height)
{
    setObjectName(QLatin1String(names::kViewer));
    setWindowTitle(QStringLiteral("Viewer"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(7, 7, 7, 7);
    m_text = new QTextEdit;
    m_text->setObjectName(QLatin1String(names::kViewerText));
    m_text->setReadOnly(true);
    m_text->setAcceptRichText(false);
    layout->addWidget(m_text);
    resize(400, 300);
}

void CViewerDlg::OnInitDialog()
{
    setWindowTitle(m_caption);
    if (m_width || m_height) {
        // The window grows or shrinks by what the text area does: its margins stay.
        const QSize margins = size() - m_text->size();
        const QSize text(m_width ? m_width : m_text->width(), m_height ? m_height : m_text->height());
        resize(text + margins);
        m_text->resize(text);
    }
    m_text->setPlainText(m_strText);
}

void CViewerDlg::showEvent(QShowEvent* event)
{
    if (!m_initDone) {
        m_initDone = true;
        ensurePolished();
        layout()->activate();
        OnInitDialog();
    }
    QDialog::showEvent(event);
    QTextCursor c = m_text->textCursor();
    c.clearSelection();
    m_text->setTextCursor(c);
}

} // namespace vdui
