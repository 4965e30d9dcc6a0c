// The skin's pixel-length scaling, text in and text out, at fixed factors.
#include <gtest/gtest.h>

#include "SkinMgr.h"

namespace {

struct ScaleCase {
    const char* line;
    double factor;
    const char* expected;
};

class SkinScaleTest : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(SkinScaleTest, ScalesEveryShortPixelLengthAndTruncates) {
    const ScaleCase& c = GetParam();
    EXPECT_EQ(SkinMgr::instance()->scalePxValues(QString::fromUtf8(c.line), c.factor).toStdString(),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SkinScaleTest,
    ::testing::Values(
        ScaleCase{"min-width: 116px;\n", 1.25, "min-width: 145px;\n"},
        ScaleCase{"icon-size: 66px 44px;", 1.25, "icon-size: 82px 55px;"},
        ScaleCase{"height: 20px;", 0.75, "height: 15px;"},
        ScaleCase{"width: 10px; height: 10px;", 0.75, "width: 7px; height: 7px;"},
        // Five digits: the first digit is left alone and the last four scale.
        ScaleCase{"width: 12345px;", 2.0, "width: 14690px;"},
        ScaleCase{"border-radius: 2px;", 1.25, "border-radius: 2px;"},
        ScaleCase{"font-size: 10pt; margin: 0px;", 1.25, "font-size: 10pt; margin: 0px;"},
        // No ";" needed, the match goes on right behind each replacement, and
        // a scaled result that grows a digit does not get scaled again.
        ScaleCase{"9px 99px,999px", 2.0, "18px 198px,1998px"},
        ScaleCase{"9999px", 1.5, "14998px"},
        ScaleCase{"1px1px", 3.0, "3px3px"},
        // "PX" is not a length for the pattern, and text around stays intact.
        ScaleCase{"a: 10PX; b: url(:/x_16px.png); 中文 8px", 2.0, "a: 10PX; b: url(:/x_32px.png); 中文 16px"},
        ScaleCase{"no lengths here", 1.5, "no lengths here"},
        ScaleCase{"", 2.0, ""}));

}  // namespace
