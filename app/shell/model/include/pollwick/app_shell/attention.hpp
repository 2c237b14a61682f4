#pragma once

// Asking for the user's attention when the program needs an answer and its
// windows may be behind others: the desktop marks the program (its taskbar
// entry flashes). Informational requests end after a moment, critical ones
// when the user comes to the program. The application asks through Qt;
// tests give a fake.

namespace pollwick {

class Attention {
 public:
  enum class Kind { informational, critical };
  virtual ~Attention() = default;
  virtual void request(Kind kind) = 0;
};

}  // namespace pollwick
