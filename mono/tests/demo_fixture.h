#pragma once
// A simulation form on a scripted host, configured and initialised.
#include "demo.h"
#include "scripted_host.h"
#include "services.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>
#include <memory>

class DemoFixture : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        host().reset();
        folder.write(simulationConfig(400, 800));
        demo = std::make_unique<mono::TDemo>();
        ASSERT_EQ(demo->SetConfigurationName("monochromator.cfg"), 0);
        demo->setMaxCurves(511);
    }
    void TearDown() override
    {
        demo.reset();
        mono::TScanMode::ClearStopRequest();
    }
    template <typename T> T* child(const char* name) const
    {
        T* w = demo->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Clicks Init and lets the move to the lower limit end on the timer.
    void initialise()
    {
        child<QPushButton>("InitButton")->click();
        for (int i = 0; i < 100 && demo->stepping(); ++i)
            host().advance(100, &mono::fireDueTimers);
        ASSERT_FALSE(demo->stepping());
    }
    void setScan(const char* start, const char* stop, const char* delta, const char* irf, bool doIrf)
    {
        child<QLineEdit>("EdStart")->setText(QString::fromLatin1(start));
        child<QLineEdit>("EdStop")->setText(QString::fromLatin1(stop));
        child<QLineEdit>("EdDelta")->setText(QString::fromLatin1(delta));
        child<QLineEdit>("EdIRF")->setText(QString::fromLatin1(irf));
        child<QCheckBox>("DoIRF")->setChecked(doIrf);
    }

    ConfigFolder folder;
    std::unique_ptr<mono::TDemo> demo;
};
