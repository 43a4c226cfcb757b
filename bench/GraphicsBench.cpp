// Drawing primitives at scale 2, each with the context's caches of drawn pixels and without: a
// large thin outline (cached coverage mask), an image drawn at another size than its own, and a
// radial gradient (cached pictures).
#include "platform/ui/graphics/BitmapContext.h"

#include <benchmark/benchmark.h>

namespace {

using namespace plat;

void BM_LargeOutlineStroke(benchmark::State& state) {
    BitmapContext ctx({600, 400}, 2.0);
    ctx.setShapeCacheEnabled(state.range(0) != 0);
    ctx.setLineWidth(1.5);
    ctx.setStrokeColor(Color::rgb(0.9, 0.6, 0.2));
    for (auto _ : state) {
        ctx.addRoundedRect({3.25, 3.25, 593.5, 393.5}, 8);
        ctx.strokePath();
    }
}
BENCHMARK(BM_LargeOutlineStroke)->ArgName("cached")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ResampledImage(benchmark::State& state) {
    BitmapContext picture({400, 300}, 1.0);
    picture.drawLinearGradient(Gradient::evenly({Color::rgb(1, 0, 0), Color::rgb(0, 0, 1)}), {0, 0}, {400, 300},
                               GradientExtension::both());
    const Image image = picture.makeImage();
    BitmapContext ctx({600, 450}, 2.0);
    ctx.setPictureCacheEnabled(state.range(0) != 0);
    for (auto _ : state) ctx.drawImage(image, {0, 0, 600 * 0.86, 450 * 0.86});
}
BENCHMARK(BM_ResampledImage)->ArgName("cached")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_RadialGradient(benchmark::State& state) {
    BitmapContext ctx({120, 120}, 2.0);
    ctx.setPictureCacheEnabled(state.range(0) != 0);
    ctx.setBlendMode(BlendMode::softLight);
    const Gradient g = Gradient::evenly({Color::white(1, 0.6), Color::white(0, 0.3)});
    for (auto _ : state) ctx.drawRadialGradient(g, {60, 60}, 24, {60, 60}, 80, {true, false});
}
BENCHMARK(BM_RadialGradient)->ArgName("cached")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
