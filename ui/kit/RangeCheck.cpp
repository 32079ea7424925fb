/*
 * Parses the text of an edit field and tests it against inclusive limits. The two Check functions
 * share one pattern: parse, compare, then either hand out the value or pass the range text to
 * RefuseField, which shows it and returns the user to the field. The caller's out value is written
 * only on success, so it may hold a previous valid setting.
 */
#include "RangeCheck.h"

#include "services.h"
#include "vdcore/ui_host.h"

#include <QLineEdit>
#include <QLocale>

#include <cmath>

namespace vdui
{

QString IntegerRangeText(std::int64_t lo, std::int64_t hi)
{
    return QStringLiteral("Please enter an integer between %1 and %2.").arg(lo).arg(hi);
}

QString NumberRangeText(double lo, double hi)
{
    return QStringLiteral("Please enter a number between %1 and %2.").arg(lo).arg(hi);
}

bool ParseInteger(const QString& text, std::int64_t& out)
{
    bool ok = false;
    const qlonglong v = text.trimmed().toLongLong(&ok);
    if (!ok) return false;
    out = v;
    return true;
}

bool ParseNumber(const QString& text, double& out)
{
    bool ok = false;
    const double v = QLocale::c().toDouble(text.trimmed(), &ok);
    // The parser takes "inf" and "nan" as numbers; they are refused here so that callers without a
    // range check never get them.
    if (!ok || !std::isfinite(v)) return false;
    out = v;
    return true;
}

void RefuseField(QLineEdit* edit, const QString& message, QWidget* owner)
{
    MessageRequest r;
    // Without an owner or an edit the message has no parent window.
    r.owner = owner ? owner : (edit ? edit->window() : nullptr);
    r.caption = QStringLiteral("Valdorix");
    r.text = message;
    r.icon = vdcore::kMsgIconExclamation;
    Svc().messages->Show(r, {});
    if (edit) {
        edit->setFocus();
        edit->selectAll();
    }
}

bool CheckInteger(QLineEdit* edit, std::int64_t lo, std::int64_t hi, std::int64_t& out, QWidget* owner)
{
    std::int64_t v = 0;
    if (edit && ParseInteger(edit->text(), v) && v >= lo && v <= hi) {
        out = v;
        return true;
    }
    RefuseField(edit, IntegerRangeText(lo, hi), owner);
    return false;
}

bool CheckNumber(QLineEdit* edit, double lo, double hi, double& out, QWidget* owner)
{
    double v = 0;
    if (edit && ParseNumber(edit->text(), v) && v >= lo && v <= hi) {
        out = v;
        return true;
    }
    RefuseField(edit, NumberRangeText(lo, hi), owner);
    return false;
}

} // namespace vdui
