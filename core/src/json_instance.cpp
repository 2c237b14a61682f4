// The one compiled copy of nlohmann::json's members that json_impl.hpp
// promises to every file including it.

#include "pollwick/core/json_impl.hpp"

template class nlohmann::basic_json<>;
