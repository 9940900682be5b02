// An option that also records whether the command line gave it, for tools
// whose mode depends on an option's presence rather than on its value.
#ifndef BRISVEL_OPTIONS_SEEN_CMD_OPTION_H
#define BRISVEL_OPTIONS_SEEN_CMD_OPTION_H

#include <string>

#include "options/cmd_line.h"

namespace learning {

template <class T>
class seen_cmd_option : public type_cmd_option<T> {
 public:
  seen_cmd_option(const std::string& name, const std::string& description,
                  T* target, const T& default_value, bool* seen)
      : type_cmd_option<T>(name, description, target, default_value),
        seen(seen) {
    *seen = false;
  }
  void set_value(char* text) override {
    type_cmd_option<T>::set_value(text);
    *seen = true;
  }

  bool* seen;
};

}  // namespace learning

#endif
