#pragma once
// The simulated monochromator: moves one unit every 50 ms, needs no hardware.
#include "stpmonobase.h"

namespace mono
{

class TDemo : public TStpMonoBase
{
    Q_OBJECT
  public:
    explicit TDemo(QWidget* parent = nullptr);
    bool Initialize() override;
    int ReadConfig(const QString& path) override;
    int GetName(std::string& buffer) override;
    int GotoPosition(float target) override;
    bool asks() const { return ask_; }

  private:
    bool ask_ = true;
};

} // namespace mono
