/*
 * Gets the console back in order before a crash is reported. Both hooks restore it, give standard
 * error back and chain to the handler the constructor saved. Those handlers sit in two globals,
 * which hold one CrashFilter's pair at a time.
 */
#include "host/windows/crash_filter.h"

#include <cstdlib>

#include "host/windows/console_way_out.h"
#include "host/windows/error_capture.h"

namespace kestrelon::host::windows {

namespace {

LPTOP_LEVEL_EXCEPTION_FILTER g_previous_filter = nullptr;
std::terminate_handler g_previous_terminate = nullptr;

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* info) {
  way_out::FinalRestore(way_out::Ender::kCrash);
  error_capture::GiveBack();  // whoever restores: the crash's report goes to the console
  return g_previous_filter != nullptr ? g_previous_filter(info) : EXCEPTION_CONTINUE_SEARCH;
}

void OnTerminate() {
  way_out::FinalRestore(way_out::Ender::kCrash);
  error_capture::GiveBack();  // whoever restores: the crash's report goes to the console
  if (g_previous_terminate != nullptr) g_previous_terminate();
  // A terminate handler must not return, so this ends the process if the previous one was null or
  // came back.
  std::abort();
}

}  // namespace

CrashFilter::CrashFilter() {
  g_previous_filter = SetUnhandledExceptionFilter(OnUnhandledException);
  g_previous_terminate = std::set_terminate(OnTerminate);
  ULONG guarantee = 64 * 1024;
  SetThreadStackGuarantee(&guarantee);
}

CrashFilter::~CrashFilter() {
  std::set_terminate(g_previous_terminate);
  SetUnhandledExceptionFilter(g_previous_filter);
}

}  // namespace kestrelon::host::windows
