#include "console_report.h"

#include <string>

#include "console.h"
#include "user_info_mask.h"

namespace nodeprobe {

namespace {

bool Show(const DiskCheckStarted&) { return Print("[INFO] prepare to check disk \n"); }

bool Show(const DiskChecked& disk) {
  if (disk.error) return Print("check disk  err " + disk.error.text() + " " + disk.stdErr + " \n");
  return Print("check disk output \n") && Print(disk.report + " \n");
}

bool Show(const ListingStarted&) { return Print("[INFO] prepare to check runner status \n"); }

bool Show(const ListingChecked& listing) {
  if (listing.listError) {
    return Print("check runner service err " + listing.listError.text() + " " + listing.listStdErr + " \n");
  }
  if (listing.grepError) {
    return Print("grep run error " + listing.grepError.text() + " " + listing.grepStdErr + "\n");
  }
  return true;
}

bool Show(const UnitChecked& unit) {
  switch (unit.state) {
    case UnitState::NotRunning:
      return Print("RunnerService: " + unit.unit + "  status is not running , please exeute 'systemctl restart " +
                   unit.unit + " ' to restart runner service \n");
    case UnitState::Running:
      return Print("RunnerService: " + unit.unit + "  status is active running \n");
    case UnitState::Unknown:
      break;
  }
  return true;
}

bool Show(const UnitShown&) { return true; }

bool Show(const ProbeChecked& probe) {
  if (!probe.result.error) return true;
  // The hint is shown on a console, so a password in the address is masked.
  return Print("The network is not ok,please execute 'curl " + MaskUserInfo(probe.checkUrl) + "' to check it \n");
}

bool Show(const ChecksFinished&) { return Print("Check runner service status finished. \n"); }

// The findings after which the report has nothing more to say.
bool EndsReport(const Finding& finding) {
  if (const auto* disk = std::get_if<DiskChecked>(&finding)) return static_cast<bool>(disk->error);
  if (const auto* listing = std::get_if<ListingChecked>(&finding)) return static_cast<bool>(listing->listError);
  return std::holds_alternative<ChecksFinished>(finding);
}

}  // namespace

bool ConsoleReport::Take(const Finding& finding) {
  // A run that goes on behind a finished report (nodeprobe-metrics after a
  // failed disk report) adds nothing to it.
  if (ended_) return true;
  std::visit([](const auto& f) { Show(f); }, finding);
  ended_ = EndsReport(finding);
  return !OutputLost();
}

}  // namespace nodeprobe
