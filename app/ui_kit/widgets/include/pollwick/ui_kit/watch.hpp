#pragma once

#include <functional>
#include <initializer_list>

#include "pollwick/core/signal.hpp"

class QObject;

namespace pollwick::ui {

// Observes `sources` for as long as `owner` lives: a change schedules one
// call of `refresh` on the event loop, and every further change before it
// runs joins that call, so a turn's notifications refresh once. Nothing is
// called after `owner` is destroyed.
void watch(QObject* owner, std::initializer_list<const ChangeSource*> sources, std::function<void()> refresh);

}  // namespace pollwick::ui
