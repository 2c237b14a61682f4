#pragma once

// JSON pieces shared by the USB access records.

#include "pollwick/core/json_lists.hpp"

namespace pollwick::usb_json {

using json::readBytes;
using json::readList;

}  // namespace pollwick::usb_json
