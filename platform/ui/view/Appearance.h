// Appearance proxies: settings recorded per view class and applied to every view of that class
// (and its subclasses) when it enters a window. Settings of a more derived class are applied
// after those of its bases, so a subclass's proxy wins; a later setting of the same property on
// the same class replaces the earlier one.
#pragma once

#include <functional>
#include <string>
#include <typeinfo>

namespace plat {

class View;

class Appearance {
public:
    template <class T>
    static void set(const std::string& property, std::function<void(T&)> setter) {
        add(typeid(T), property, [](View& v) { return dynamic_cast<T*>(&v) != nullptr; },
            [setter = std::move(setter)](View& v) { setter(dynamic_cast<T&>(v)); });
    }
    template <class T>
    static void clear() {
        remove(typeid(T));
    }
    static void clearAll();
    // Replays every matching setting on the view, base classes first.
    static void apply(View& view);

private:
    static void add(const std::type_info& type, const std::string& property, std::function<bool(View&)> matches,
                    std::function<void(View&)> apply);
    static void remove(const std::type_info& type);
};

}  // namespace plat
