#pragma once

#include <windows.h>

#include <exception>

namespace kestrelon::host::windows {

// For its lifetime, an unhandled exception and std::terminate run the final restore
// (way_out::FinalRestore, as a crash) on the thread that failed, then the handler that was there
// before. The installing thread also keeps room on its stack for the filter when the stack
// overflows.
class CrashFilter {
 public:
  CrashFilter();
  ~CrashFilter();
  CrashFilter(const CrashFilter&) = delete;
  CrashFilter& operator=(const CrashFilter&) = delete;
};

}  // namespace kestrelon::host::windows
