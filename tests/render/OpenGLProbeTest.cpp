// Which OpenGL renderers count as drawing on the CPU, by the GL_RENDERER texts that
// Mesa's rasterisers and real drivers give.
#include <gtest/gtest.h>

#include "OpenGLProbe.h"

namespace {

struct RendererCase {
    const char* renderer;
    bool software;
};

class OpenGLProbeTest : public ::testing::TestWithParam<RendererCase> {};

TEST_P(OpenGLProbeTest, SoftwareRasterisersAreToldFromDrivers) {
    EXPECT_EQ(GetParam().software, OpenGLProbe::IsSoftwareRenderer(QString::fromLatin1(GetParam().renderer)))
        << GetParam().renderer;
}

INSTANTIATE_TEST_SUITE_P(
    Renderers, OpenGLProbeTest,
    ::testing::Values(RendererCase{"llvmpipe (LLVM 15.0.6, 256 bits)", true}, RendererCase{"softpipe", true},
                      RendererCase{"Software Rasterizer", true}, RendererCase{"swrast", true},
                      RendererCase{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
                      // A real driver that names the LLVM it compiles shaders with.
                      RendererCase{"AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)",
                                   false},
                      RendererCase{"NVIDIA GeForce GTX 1050/PCIe/SSE2", false}, RendererCase{"", false}));

}  // namespace
