#include "platform/ui/app/SDLWindow.h"

#include "platform/ui/view/DropInteraction.h"

#include "platform/foundation/MainQueue.h"
#include "platform/ui/widgets/TextInput.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace plat {

namespace {

constexpr std::int64_t kMouseTouch = 0;
constexpr std::int64_t kFingerBase = 1000;  // finger identities start here, apart from the mouse

}  // namespace

SDLWindow::SDLWindow(const std::string& title, Size size) {
    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        throw std::runtime_error(std::string("cannot open a window: ") + SDL_GetError());
    }
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
    sdlWindow_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                  static_cast<int>(size.width), static_cast<int>(size.height),
                                  SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_RESIZABLE);
    if (!sdlWindow_) throw std::runtime_error(std::string("cannot open a window: ") + SDL_GetError());
    renderer_ = SDL_CreateRenderer(sdlWindow_, -1, 0);
    if (!renderer_) {
        SDL_DestroyWindow(sdlWindow_);
        throw std::runtime_error(std::string("cannot draw into the window: ") + SDL_GetError());
    }
    int pw = 0, ph = 0;
    SDL_GetRendererOutputSize(renderer_, &pw, &ph);
    const double scale = size.width > 0 ? std::max(1.0, pw / size.width) : 1.0;
    window_ = std::make_shared<Window>(Rect{{0, 0}, size}, scale);
    recreateTexture();
}

SDLWindow::~SDLWindow() {
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (sdlWindow_) SDL_DestroyWindow(sdlWindow_);
}

std::uint32_t SDLWindow::windowID() const { return SDL_GetWindowID(sdlWindow_); }

double SDLWindow::refreshRate() const {
    SDL_DisplayMode mode;
    const int display = SDL_GetWindowDisplayIndex(sdlWindow_);
    if (display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0) return mode.refresh_rate;
    return MainQueue::kDefaultDisplayRefreshRate;
}

void SDLWindow::recreateTexture() {
    if (texture_) SDL_DestroyTexture(texture_);
    const Image& fb = window_->framebuffer();
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                 std::max(1, fb.pixelWidth()), std::max(1, fb.pixelHeight()));
}

void SDLWindow::syncSize() {
    int w = 0, h = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(sdlWindow_, &w, &h);
    SDL_GetRendererOutputSize(renderer_, &pw, &ph);
    const double scale = w > 0 ? std::max(1.0, static_cast<double>(pw) / w) : 1.0;
    window_->setScale(scale);
    window_->resize({static_cast<double>(w), static_cast<double>(h)});
    recreateTexture();
}

void SDLWindow::present(const std::vector<Rect>& changed) {
    const Image& fb = window_->framebuffer();
    const unsigned char* data = fb.rawData();
    if (!data || !texture_) return;
    const double s = window_->scale();
    for (const Rect& r : changed) {
        const Rect px = Rect{r.x() * s, r.y() * s, r.width() * s, r.height() * s}.integral().intersection(
            Rect{0, 0, static_cast<double>(fb.pixelWidth()), static_cast<double>(fb.pixelHeight())});
        if (px.isEmpty()) continue;
        const SDL_Rect rect{static_cast<int>(px.x()), static_cast<int>(px.y()), static_cast<int>(px.width()),
                            static_cast<int>(px.height())};
        SDL_UpdateTexture(texture_, &rect, data + static_cast<std::ptrdiff_t>(rect.y) * fb.rawStride() + rect.x * 4,
                          fb.rawStride());
    }
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    SDL_RenderPresent(renderer_);
}

bool SDLWindow::handle(const SDL_Event& e) {
    const double now = MainQueue::main().now();
    auto touch = [&](std::int64_t id, TouchPhase phase, Point p, double force) {
        window_->sendTouches({{id, phase, p, force, force > 0.0 ? 1.0 : 0.0}}, now);
    };
    switch (e.type) {
        case SDL_WINDOWEVENT:
            if (e.window.windowID != windowID()) return false;
            if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED || e.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED) syncSize();
            else if (e.window.event == SDL_WINDOWEVENT_EXPOSED) window_->invalidate(window_->bounds());
            else if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) window_->cancelAllTouches(now);
            else if (e.window.event == SDL_WINDOWEVENT_CLOSE) closeRequested_ = true;
            return true;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            if (e.button.windowID != windowID() || e.button.which == SDL_TOUCH_MOUSEID) return false;
            const Point p{static_cast<double>(e.button.x), static_cast<double>(e.button.y)};
            if (e.button.button == SDL_BUTTON_RIGHT) {
                if (e.type == SDL_MOUSEBUTTONDOWN) window_->sendSecondaryClick(p);
            } else if (e.button.button == SDL_BUTTON_LEFT) {
                if (e.type == SDL_MOUSEBUTTONDOWN && !mouseDown_) {
                    mouseDown_ = true;
                    touch(kMouseTouch, TouchPhase::began, p, 0.0);
                } else if (e.type == SDL_MOUSEBUTTONUP && mouseDown_) {
                    mouseDown_ = false;
                    touch(kMouseTouch, TouchPhase::ended, p, 0.0);
                }
            }
            return true;
        }
        case SDL_MOUSEMOTION:
            if (e.motion.windowID != windowID() || e.motion.which == SDL_TOUCH_MOUSEID) return false;
            if (mouseDown_) touch(kMouseTouch, TouchPhase::moved, {double(e.motion.x), double(e.motion.y)}, 0.0);
            return true;
        case SDL_MOUSEWHEEL: {
            if (e.wheel.windowID != windowID() || e.wheel.which == SDL_TOUCH_MOUSEID) return false;
            int mx = 0, my = 0;
            SDL_GetMouseState(&mx, &my);
            const double flip = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0 : 1.0;
            // Wheel up shows what lies above: the content moves down, the offset decreases.
            const bool fine = (SDL_GetModState() & (KMOD_SHIFT | KMOD_CTRL | KMOD_ALT)) != 0;
            window_->sendScroll({double(mx), double(my)}, e.wheel.preciseX * kWheelStep * flip,
                                -e.wheel.preciseY * kWheelStep * flip, fine);
            return true;
        }
        case SDL_DROPFILE: {
            if (e.drop.windowID != windowID()) return false;
            // A file dropped from the desktop goes to the drop interaction under the pointer.
            const std::string path = e.drop.file ? e.drop.file : "";
            SDL_free(e.drop.file);
            int mx = 0, my = 0;
            SDL_GetMouseState(&mx, &my);
            if (!path.empty()) DropInteraction::deliverFileDrop(*window_, {double(mx), double(my)}, {path});
            return true;
        }
        case SDL_TEXTINPUT:
            if (e.text.windowID != windowID()) return false;
            TextInput::deliverText(*window_, e.text.text);
            return true;
        case SDL_KEYDOWN: {
            if (e.key.windowID != windowID()) return false;
            // Editing keys go to the view with the keyboard focus; typed characters come as text input.
            static constexpr std::pair<SDL_Keycode, EditingKey> keys[] = {
                {SDLK_RETURN, EditingKey::returnKey}, {SDLK_KP_ENTER, EditingKey::returnKey},
                {SDLK_BACKSPACE, EditingKey::backspace}, {SDLK_DELETE, EditingKey::deleteForward},
                {SDLK_LEFT, EditingKey::left},          {SDLK_RIGHT, EditingKey::right},
                {SDLK_HOME, EditingKey::home},          {SDLK_END, EditingKey::end},
                {SDLK_ESCAPE, EditingKey::escape},      {SDLK_TAB, EditingKey::tab}};
            for (const auto& [code, key] : keys) {
                if (e.key.keysym.sym == code) return TextInput::deliverKey(*window_, key);
            }
            return false;
        }
        case SDL_FINGERDOWN:
        case SDL_FINGERMOTION:
        case SDL_FINGERUP: {
            if (e.tfinger.windowID != 0 && e.tfinger.windowID != windowID()) return false;
            const Size size = window_->bounds().size;
            const Point p{e.tfinger.x * size.width, e.tfinger.y * size.height};
            const TouchPhase phase = e.type == SDL_FINGERDOWN     ? TouchPhase::began
                                     : e.type == SDL_FINGERMOTION ? TouchPhase::moved
                                                                  : TouchPhase::ended;
            touch(kFingerBase + static_cast<std::int64_t>(e.tfinger.fingerId), phase, p, e.tfinger.pressure);
            return true;
        }
        default: return false;
    }
}

Color SDLWindow::readPixel(Point p) const {
    const double s = window_->scale();
    SDL_Rect r{static_cast<int>(p.x * s), static_cast<int>(p.y * s), 1, 1};
    std::uint32_t v = 0;
    if (SDL_RenderReadPixels(renderer_, &r, SDL_PIXELFORMAT_ARGB8888, &v, 4) != 0) return Color::clear();
    return {((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0, ((v >> 24) & 0xFF) / 255.0};
}

}  // namespace plat
