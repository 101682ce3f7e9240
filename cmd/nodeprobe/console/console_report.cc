#include "console/console_report.h"

#include <string>

#include "checks/user_info_mask.h"
#include "console/console.h"

namespace nodeprobe {

namespace {

using Messages = std::vector<ReportMessage>;

Messages Info(std::string text) { return {{Priority::Info, std::move(text)}}; }
Messages Warning(std::string text) { return {{Priority::Warning, std::move(text)}}; }

Messages Show(const DiskCheckStarted&) { return Info("[INFO] prepare to check disk \n"); }

Messages Show(const DiskChecked& disk) {
  if (disk.error) return Warning("check disk  err " + disk.error.text() + " " + disk.stdErr + " \n");
  return {{Priority::Info, "check disk output \n"}, {Priority::Info, disk.report + " \n"}};
}

Messages Show(const ListingStarted&) { return Info("[INFO] prepare to check runner status \n"); }

Messages Show(const ListingChecked& listing) {
  if (listing.listError) {
    return Warning("check runner service err " + listing.listError.text() + " " + listing.listStdErr + " \n");
  }
  if (listing.grepError) {
    return Warning("grep run error " + listing.grepError.text() + " " + listing.grepStdErr + "\n");
  }
  return {};
}

Messages Show(const UnitChecked& unit) {
  switch (unit.state) {
    case UnitState::NotRunning:
      return Warning("RunnerService: " + unit.unit + "  status is not running , please exeute 'systemctl restart " +
                     unit.unit + " ' to restart runner service \n");
    case UnitState::Running:
      return Info("RunnerService: " + unit.unit + "  status is active running \n");
    case UnitState::Unknown:
      break;
  }
  return {};
}

Messages Show(const UnitShown&) { return {}; }

Messages Show(const ProbeChecked& probe) {
  if (!probe.result.error) return {};
  // The hint is shown on a console, so a password in the address is masked.
  return Warning("The network is not ok,please execute 'curl " + MaskUserInfo(probe.checkUrl) + "' to check it \n");
}

Messages Show(const ChecksFinished&) { return Info("Check runner service status finished. \n"); }

// The findings after which the report has nothing more to say.
bool EndsReport(const Finding& finding) {
  if (const auto* disk = std::get_if<DiskChecked>(&finding)) return static_cast<bool>(disk->error);
  if (const auto* listing = std::get_if<ListingChecked>(&finding)) return static_cast<bool>(listing->listError);
  return std::holds_alternative<ChecksFinished>(finding);
}

}  // namespace

std::vector<ReportMessage> ReportMessages(const Finding& finding) {
  return std::visit([](const auto& f) { return Show(f); }, finding);
}

bool ConsoleReport::Take(const Finding& finding) {
  // A run that goes on behind a finished report (nodeprobe-metrics after a
  // failed disk report) adds nothing to it.
  if (ended_) return true;
  for (const ReportMessage& message : ReportMessages(finding)) {
    const bool printed =
        lines_ == ReportLines::Plain ? Print(message.text) : Print(prefixer_.Prefixed(message.priority, message.text));
    if (!printed) break;
  }
  ended_ = EndsReport(finding);
  return !OutputLost();
}

}  // namespace nodeprobe
