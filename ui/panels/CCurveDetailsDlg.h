#pragma once
// "Curve Details": the acquisition header of the curve a display trace shows, filled once
// when the window opens (modal, through the program's dialog runner).
#include "vdcore/histogram.h"

#include <QDialog>
#include <QString>

#include <array>

class QLabel;

namespace vdui
{

// The fields of the window, in the order of its groups.
enum class DetailField {
    SyncDivider,
    SyncZeroCross,
    SyncLevel,
    SyncOffset,
    Channel,
    InputZeroCross,
    InputLevel,
    InputOffset,
    Recorded,
    Model,
    Serial,
    Resolution,
    Offset,
    Mode,
    SubMode,
    AcquTime,
    StopAfter,
    StopReason,
    Param1,
    Param2,
    Param3,
    SyncRate,
    InputRate,
    CountRate,
    TotalCount,
    Count
};
constexpr int kDetailFields = static_cast<int>(DetailField::Count);

struct DetailText {
    QString label;
    QString value;
    bool visible = true;
};

struct CurveDetails {
    QString title;
    std::array<DetailText, kDetailFields> fields;
    const DetailText& operator[](DetailField f) const { return fields[static_cast<int>(f)]; }
};

// The window's texts for trace `row` showing `block`; fileTime is the header's
// recording-time text (a fixed field, not necessarily terminated) of fileTimeSize bytes.
CurveDetails DetailTextsOf(int row, int block, const CurveDescriptor& d, const char* fileTime,
                           int fileTimeSize);

class CCurveDetailsDlg : public QDialog
{
    Q_OBJECT
  public:
    CCurveDetailsDlg(int row, int block, const CurveDescriptor& d, const char* fileTime, int fileTimeSize,
                     const QString& formatVersion, QWidget* parent);
    QString Value(DetailField f) const;
    QString Label(DetailField f) const;
    bool FieldVisible(DetailField f) const;

  private:
    std::array<QLabel*, kDetailFields> m_labels{};
    std::array<QLabel*, kDetailFields> m_values{};
    QString m_formatVersion; // kept with the copy, not shown
};

} // namespace vdui
