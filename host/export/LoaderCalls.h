// The host's side of the loaders' optional extension (MvLoaderOptions.h): the
// one cancel flag of the process and where notices of lost information go.
//
// The flag is a lock-free atomic, so a signal handler may raise it (the
// command-line tool does on Ctrl+C) and a loader's worker thread may read it.
#pragma once

#include <functional>
#include <string>

#include "MvLoaderOptions.h"

namespace mv::exporting {

/// The table handed to every loader library; lives as long as the process.
const MvLoaderHostCalls* LoaderCalls();

/// Asks the running load or export to stop. Async-signal-safe.
void RequestCancel();
/// Lowers the flag; called before each operation that may be cancelled.
void ClearCancel();
bool CancelRequested();

/// Where ReportLoss texts (UTF-8) go; by default to nowhere. The program
/// shows them in the status line, the tool prints them as warnings.
void SetLossHandler(std::function<void(const std::string&)> handler);

}  // namespace mv::exporting
