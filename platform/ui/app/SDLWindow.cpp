/*
 * Joins an SDL window to a Window: events come in through handle(), which turns them into touches,
 * clicks, scrolls, text and keys, and frames go out through present(), which copies changed
 * rectangles to the window surface. Input and layout use window points while the surface uses
 * pixels, so the scale taken from the surface links the two and is read again when the size or
 * display changes. The input pump calls the same handle() as the main loop, so both share the
 * mouse button state. All touches are stamped with the main queue's clock.
 */
#include "platform/ui/app/SDLWindow.h"

#include "platform/ui/view/DropInteraction.h"

#include "platform/foundation/MainQueue.h"
#include "platform/ui/widgets/TextInput.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace plat {

namespace {

constexpr std::int64_t kMouseTouch = 0;
constexpr std::int64_t kFingerBase = 1000;  // finger identities start here, apart from the mouse

}  // namespace

namespace {

// The window surface's scale: its pixels per window point.
double surfaceScale(SDL_Window* window) {
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    // A surface 1600 pixels wide over 800 points gives 2.0. The scale never falls below 1.0, which
    // is also the answer when the surface is missing or the width is zero.
    return surface && w > 0 ? std::max(1.0, static_cast<double>(surface->w) / w) : 1.0;
}

}  // namespace

SDLWindow::SDLWindow(const std::string& title, Size size) {
    // The video subsystem may already be running, for example for an earlier window; it is started
    // only when it is not.
    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        throw std::runtime_error(std::string("cannot open a window: ") + SDL_GetError());
    }
    // Without this SDL also reports fingers as mouse events, and one finger would act as two
    // touches.
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
    // On X11 the window surface goes to the server as it is (shared memory, changed rectangles
    // only); through a GL texture each update would upload and draw the whole window.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && std::string(driver) == "x11") SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    sdlWindow_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                  static_cast<int>(size.width), static_cast<int>(size.height),
                                  SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_RESIZABLE);
    if (!sdlWindow_) throw std::runtime_error(std::string("cannot open a window: ") + SDL_GetError());
    if (!SDL_GetWindowSurface(sdlWindow_)) {
        // The message is copied before the window is destroyed, since later SDL calls may replace
        // it. The window is destroyed here because a constructor that throws never reaches its
        // destructor.
        const std::string error = SDL_GetError();
        SDL_DestroyWindow(sdlWindow_);
        throw std::runtime_error("cannot draw into the window: " + error);
    }
    window_ = std::make_shared<Window>(Rect{{0, 0}, size}, surfaceScale(sdlWindow_));
    // Pointer and finger input the window system has delivered and the main loop has not yet
    // taken: a timed decision about a touch (a long press) handles it first.
    window_->setInputPump([this] {
        SDL_PumpEvents();
        SDL_Event e;
        const auto take = [&](Uint32 first, Uint32 last) {
            while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, first, last) == 1) handle(e);
        };
        // This range holds motion, button down and button up; the next holds the three finger
        // events. Wheel, key and window events stay queued for the main loop, in their order.
        take(SDL_MOUSEMOTION, SDL_MOUSEBUTTONUP);
        take(SDL_FINGERDOWN, SDL_FINGERMOTION);
    });
}

SDLWindow::~SDLWindow() {
    if (sdlWindow_) SDL_DestroyWindow(sdlWindow_);
}

std::uint32_t SDLWindow::windowID() const { return SDL_GetWindowID(sdlWindow_); }

double SDLWindow::refreshRate() const {
    SDL_DisplayMode mode;
    const int display = SDL_GetWindowDisplayIndex(sdlWindow_);
    // SDL gives a negative display index on failure and a rate of 0 when it is unspecified; both
    // lead to the default below.
    if (display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0) return mode.refresh_rate;
    return MainQueue::kDefaultDisplayRefreshRate;
}

void SDLWindow::syncSize() {
    int w = 0, h = 0;
    SDL_GetWindowSize(sdlWindow_, &w, &h);
    // A window of fixed size that something outside resized is given its size back.
    if (const auto& fixed = window_->fixedSize();
        fixed && (w != static_cast<int>(fixed->width) || h != static_cast<int>(fixed->height))) {
        // Scale and framebuffer stay as they are. The comparison above uses whole points, so a
        // fixed width of 300.5 matches a window of 300 and does not ask for a resize again and
        // again.
        SDL_SetWindowSize(sdlWindow_, static_cast<int>(fixed->width), static_cast<int>(fixed->height));
        return;
    }
    // A new size gives a new surface: the resized framebuffer is drawn and presented whole.
    window_->setScale(surfaceScale(sdlWindow_));
    window_->resize({static_cast<double>(w), static_cast<double>(h)});
}

void SDLWindow::present(const std::vector<Rect>& changed) {
    const Image& fb = window_->framebuffer();
    const unsigned char* data = fb.rawData();
    SDL_Surface* surface = SDL_GetWindowSurface(sdlWindow_);
    if (!data || !surface) return;
    const double s = window_->scale();
    // The smaller of the two in each direction: if framebuffer and surface differ in size, no copy
    // runs past the end of either.
    const Rect whole{0, 0, static_cast<double>(std::min(fb.pixelWidth(), surface->w)),
                     static_cast<double>(std::min(fb.pixelHeight(), surface->h))};
    std::vector<SDL_Rect> rects;
    rects.reserve(changed.size());
    for (const Rect& r : changed) {
        // Points become pixels: at scale 2 the rectangle 10, 20, 30 by 40 becomes 20, 40, 60 by
        // 80. What lies outside both buffers is cut off, and a rectangle with nothing left is
        // skipped.
        const Rect px = Rect{r.x() * s, r.y() * s, r.width() * s, r.height() * s}.integral().intersection(whole);
        if (px.isEmpty()) continue;
        rects.push_back({static_cast<int>(px.x()), static_cast<int>(px.y()), static_cast<int>(px.width()),
                         static_cast<int>(px.height())});
    }
    if (rects.empty()) return;
    // A surface that needs locking has valid pixels only while locked, so the pointer is read
    // after this and the lock is given back before the screen update.
    if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
    auto* pixels = static_cast<unsigned char*>(surface->pixels);
    const int bpp = surface->format->BytesPerPixel;
    // A surface of the framebuffer's layout (its fourth byte unused or alpha) takes the rows as
    // they are; others go through SDL's conversion.
    const Uint32 format = surface->format->format;
    const bool sameLayout = format == SDL_PIXELFORMAT_ARGB8888 || format == SDL_PIXELFORMAT_XRGB8888;
    for (const SDL_Rect& rect : rects) {
        // The framebuffer is premultiplied ARGB over an opaque window: its bytes serve as they are.
        const unsigned char* from = data + static_cast<std::ptrdiff_t>(rect.y) * fb.rawStride() + rect.x * 4;
        // The two buffers have their own strides and pixel sizes. With a pitch of 6400 and 4 bytes
        // a pixel, x 20 and y 40 start at byte 256080.
        unsigned char* to = pixels + static_cast<std::ptrdiff_t>(rect.y) * surface->pitch + rect.x * bpp;
        if (sameLayout) {
            // Row by row, because either stride may be longer than the pixels of the rectangle.
            for (int row = 0; row < rect.h; ++row)
                std::memcpy(to + static_cast<std::ptrdiff_t>(row) * surface->pitch,
                            from + static_cast<std::ptrdiff_t>(row) * fb.rawStride(), static_cast<std::size_t>(rect.w) * 4);
        } else {
            SDL_ConvertPixels(rect.w, rect.h, SDL_PIXELFORMAT_ARGB8888, from, fb.rawStride(), format, to, surface->pitch);
        }
        presentedPixels_ += static_cast<double>(rect.w) * rect.h;
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    SDL_UpdateWindowSurfaceRects(sdlWindow_, rects.data(), static_cast<int>(rects.size()));
    presentedRects_ += rects.size();
}

// Returning true ends the search: the application offers an event to its windows in turn until one
// takes it. An event for this window counts as taken even when it changes nothing, such as motion
// with no button held.
bool SDLWindow::handle(const SDL_Event& e) {
    const double now = MainQueue::main().now();
    auto touch = [&](std::int64_t id, TouchPhase phase, Point p, double force) {
        // SDL pressure runs from 0 to 1, so the last value is 1.0 when there is a force; the mouse
        // sends none and gets 0.0.
        window_->sendTouches({{id, phase, p, force, force > 0.0 ? 1.0 : 0.0}}, now);
    };
    switch (e.type) {
        case SDL_WINDOWEVENT:
            if (e.window.windowID != windowID()) return false;
            // A move to another display can change the scale while the size in points stays the
            // same. Closing only sets a flag; the application drops the window after its event
            // loop, so it is not destroyed while handling an event.
            if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED || e.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED) syncSize();
            // The surface still holds the last frame: show it again as it is.
            else if (e.window.event == SDL_WINDOWEVENT_EXPOSED) SDL_UpdateWindowSurface(sdlWindow_);
            else if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) window_->cancelAllTouches(now);
            else if (e.window.event == SDL_WINDOWEVENT_CLOSE) closeRequested_ = true;
            return true;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            // Mouse events that SDL makes from touches are refused here as well, since the finger
            // events already bring them.
            if (e.button.windowID != windowID() || e.button.which == SDL_TOUCH_MOUSEID) return false;
            const Point p{static_cast<double>(e.button.x), static_cast<double>(e.button.y)};
            if (e.button.button == SDL_BUTTON_RIGHT) {
                // The click happens on the press; the release is taken and does nothing.
                if (e.type == SDL_MOUSEBUTTONDOWN) window_->sendSecondaryClick(p);
            } else if (e.button.button == SDL_BUTTON_LEFT) {
                // mouseDown_ pairs the phases: a second press without a release, or a release
                // without a press, sends no touch.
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
            // The pointer position is asked for separately and is relative to the window with the
            // mouse focus.
            SDL_GetMouseState(&mx, &my);
            const double flip = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0 : 1.0;
            // Wheel up shows what lies above: the content moves down, the offset decreases.
            const bool fine = (SDL_GetModState() & (KMOD_SHIFT | KMOD_CTRL | KMOD_ALT)) != 0;
            // One notch up with normal direction gives a vertical offset change of -kWheelStep,
            // and a flipped wheel gives +kWheelStep. The horizontal part keeps its sign.
            window_->sendScroll({double(mx), double(my)}, e.wheel.preciseX * kWheelStep * flip,
                                -e.wheel.preciseY * kWheelStep * flip, fine);
            return true;
        }
        case SDL_DROPFILE: {
            if (e.drop.windowID != windowID()) return false;
            // A file dropped from the desktop goes to the drop interaction under the pointer.
            const std::string path = e.drop.file ? e.drop.file : "";
            // SDL leaves the file name to the receiver, so it is copied first and then freed, even
            // when the path is empty.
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
            // The result tells whether a focused view took the key. On false the application goes
            // on to its other windows, which refuse it by window ID.
            for (const auto& [code, key] : keys) {
                if (e.key.keysym.sym == code) return TextInput::deliverKey(*window_, key);
            }
            return false;
        }
        case SDL_FINGERDOWN:
        case SDL_FINGERMOTION:
        case SDL_FINGERUP: {
            // Window ID 0 means SDL could not tell the window; the first window asked then takes
            // the finger.
            if (e.tfinger.windowID != 0 && e.tfinger.windowID != windowID()) return false;
            const Size size = window_->bounds().size;
            // Finger positions are fractions of the window: 0.5 across a width of 800 is point
            // 400.
            const Point p{e.tfinger.x * size.width, e.tfinger.y * size.height};
            const TouchPhase phase = e.type == SDL_FINGERDOWN     ? TouchPhase::began
                                     : e.type == SDL_FINGERMOTION ? TouchPhase::moved
                                                                  : TouchPhase::ended;
            // The offset keeps identities apart: finger 2 becomes 1002 and cannot clash with the
            // mouse's 0.
            touch(kFingerBase + static_cast<std::int64_t>(e.tfinger.fingerId), phase, p, e.tfinger.pressure);
            return true;
        }
        default: return false;
    }
}

Color SDLWindow::readPixel(Point p) const {
    SDL_Surface* surface = SDL_GetWindowSurface(sdlWindow_);
    const double s = window_->scale();
    // At scale 2 the point 10, 20 reads pixel 20, 40. Points outside the surface give the clear
    // color.
    const int x = static_cast<int>(p.x * s), y = static_cast<int>(p.y * s);
    if (!surface || x < 0 || y < 0 || x >= surface->w || y >= surface->h) return Color::clear();
    std::uint32_t v = 0;
    const auto* at = static_cast<const unsigned char*>(surface->pixels) + static_cast<std::ptrdiff_t>(y) * surface->pitch +
                     x * surface->format->BytesPerPixel;
    // Converting one pixel to ARGB gives the shifts below a fixed layout, whatever format the
    // surface has.
    if (SDL_ConvertPixels(1, 1, surface->format->format, at, surface->pitch, SDL_PIXELFORMAT_ARGB8888, &v, 4) != 0)
        return Color::clear();
    return {((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0, ((v >> 24) & 0xFF) / 255.0};
}

}  // namespace plat
