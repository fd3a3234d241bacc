#pragma once

#include <string>
#include <string_view>

#include "host/host.h"
#include "screen/console.h"

namespace kestrelon::screen {

// The console as the drawing routines use it: every colour change, cursor move and write is
// preceded by a poll, so a pending break key ends the program between two of them.
class PolledConsole {
 public:
  PolledConsole(host::Host& host, Console& console) : host_(host), console_(console) {}

  void Poll() { host_.CheckEvents(); }
  void SetColors(int foreground, int background) {
    Poll();
    console_.SetColors(foreground, background);
  }
  void MoveCursor(int row, int column) {
    Poll();
    console_.MoveCursor(row, column);
  }
  void WriteText(std::string_view text) {
    Poll();
    console_.WriteText(text);
  }
  void WriteLine(std::string_view text) {
    Poll();
    console_.WriteLine(text);
  }
  void WriteNumber(float value) {
    Poll();
    console_.WriteNumber(value);
  }
  void WriteNumberLine(float value) {
    Poll();
    console_.WriteNumberLine(value);
  }
  std::string RepeatChar(int count, std::string_view text) {
    return console_.RepeatChar(count, text);
  }

 private:
  host::Host& host_;
  Console& console_;
};

}  // namespace kestrelon::screen
