/*
 * Routes console control events: Ctrl+C to the sink, or to the end without one.
 */
#include "host/windows/control_handler.h"

#include "host/windows/console_way_out.h"

namespace kestrelon::host::windows {

BOOL WINAPI HandleControlEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT: {
      KeySink* const sink = way_out::Sink();
      if (sink == nullptr || !sink->OnBreakRequest()) way_out::EndNow();
      // Wakes a program thread waiting on redirected input, which the sink does not wake.
      if (way_out::Owner* const owner = way_out::CurrentOwner()) owner->BreakTaken();
      return TRUE;
    }
    case CTRL_BREAK_EVENT:
      return TRUE;
    default:  // close, logoff, shutdown
      way_out::EndNow();
  }
}

}  // namespace kestrelon::host::windows
