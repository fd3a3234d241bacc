#include "host/way_out.h"

#include <string>

namespace kestrelon::host {

namespace {

constexpr int Code(WayOut::State state) { return static_cast<int>(state); }

}  // namespace

void WayOut::Arm() {
  restores_.Reset();
  state_.store(Code(State::kRunning));
  stalled_.store(false);
  full_since_ms_.store(0);
  cut_.store(false);
  claim_.Reset();
  armed_.store(true, std::memory_order_release);
}

void WayOut::Disarm() { armed_.store(false, std::memory_order_release); }

WayOut::State WayOut::state() const { return static_cast<State>(state_.load()); }

bool WayOut::BeginLeaving() {
  int running = Code(State::kRunning);
  if (!state_.compare_exchange_strong(running, Code(State::kLeaving))) return false;
  if (platform_.wake_waits != nullptr) platform_.wake_waits();
  return true;
}

void WayOut::Close() {
  if (state_.exchange(Code(State::kClosed)) == Code(State::kRunning) &&
      platform_.wake_waits != nullptr) {
    platform_.wake_waits();
  }
}

void WayOut::OutputFull() {
  long unset = 0;
  full_since_ms_.compare_exchange_strong(unset, platform_.now_ms());
}

int WayOut::PatienceLeftMs() {
  OutputFull();
  if (stalled_.load()) return 0;
  const long left = kPatienceMs - (platform_.now_ms() - full_since_ms_.load());
  if (left <= 0) {
    stalled_.store(true);
    return 0;
  }
  return static_cast<int>(left);
}

void WayOut::OutputTook() {
  full_since_ms_.store(0);
  stalled_.store(false);  // it takes output again
}

bool WayOut::FinalRestore(Ender ender) {
  if (!Armed()) return false;
  switch (claim_.Take(ender, platform_.this_thread(), platform_.sleep_ms)) {
    case FinalRestoreClaim::Turn::kFirst:
      break;
    case FinalRestoreClaim::Turn::kOwnHeld:
      // The restore this thread runs goes on only once this returns, and a crash does not
      // return: what matters most, the modes.
      platform_.give_modes_back();
      return false;
    case FinalRestoreClaim::Turn::kWaited:
      return false;
  }
  // A crash or a signal may have come inside a sequence; the normal end only after a cut.
  const bool cancel = ender != Ender::kOrdinary || Closed() || cut_.load();
  Close();
  if (platform_.close_writers != nullptr) platform_.close_writers(ender);
  if (platform_.stop_writer != nullptr) platform_.stop_writer(ender);
  // Outside a handler the whole list, however long; inside one the copy kept ready for it.
  std::string whole;
  std::string_view undo;
  if (ender == Ender::kOrdinary) {
    whole = restores_.TakeNewestFirst();
    undo = whole;
  } else {
    undo = restores_.TakeForSignal();
  }
  if (platform_.may_restore()) {
    const std::string_view modes =
        platform_.mode_bytes != nullptr ? platform_.mode_bytes() : std::string_view{};
    if ((!undo.empty() || !modes.empty()) && (!cancel || Write(kCancel)) && Write(undo)) {
      if (!modes.empty()) Write(modes);
    }
    if (platform_.leave_cursor != nullptr) platform_.leave_cursor();
  }
  platform_.give_modes_back();
  if (platform_.give_error_output_back != nullptr) {
    const std::string_view held = platform_.give_error_output_back();
    if (!held.empty() && platform_.may_restore()) Write(held);
  }
  claim_.Done();
  if (ender != Ender::kCrash) claim_.AwaitCrashEnd(platform_.sleep_ms);
  return true;
}

}  // namespace kestrelon::host
