// What a run's result record says of each component: written (with the
// SHA-256 of exactly what the scanner received), declined by the loader,
// failed, or not reached after a failure; and a raw file cut on the disk
// while it is sent, which must neither change what the scanner gets nor the
// record of it.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "firmware/sha256.h"
#include "link/run_state.h"
#include "support/update_fixture.h"

namespace {

using scanner::Component;
using scanner::ScannerConfig;
using updtest::FirmwareDir;
using updtest::FirmwareKit;
using updtest::UpdateRig;

// One entry of the record's components column.
struct Listed {
  std::string name;
  std::string file;
  std::string outcome;
  std::string sha256;  // empty when none is given
  uint64_t size = 0;
};

std::vector<Listed> Components(const std::vector<std::string>& fields) {
  std::vector<Listed> listed;
  if (fields.size() < 7) return listed;
  const std::string& column = fields[6];
  const std::regex entry(
      "([A-Z]+)=(.*) \\(([0-9]+) bytes, (written|declined|failed|not reached)"
      "(, sha256 ([0-9a-f]{64}))?\\)");
  size_t at = 0;
  while (at <= column.size() && !column.empty()) {
    size_t end = column.find("; ", at);
    if (end == std::string::npos) end = column.size();
    std::smatch m;
    const std::string text = column.substr(at, end - at);
    if (!std::regex_match(text, m, entry)) {
      ADD_FAILURE() << "not a component: " << text;
      return {};
    }
    listed.push_back({m[1], m[2], m[4], m[6], std::stoull(m[3].str())});
    at = end + 2;
  }
  return listed;
}

// The record's components are these, by name and outcome, in this order.
void ExpectListed(const std::vector<Listed>& listed,
                  const std::vector<std::pair<std::string, std::string>>& expected) {
  ASSERT_EQ(listed.size(), expected.size());
  for (size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(listed[i].name, expected[i].first) << i;
    EXPECT_EQ(listed[i].outcome, expected[i].second) << listed[i].name;
  }
}

std::string Digest(const std::vector<uint8_t>& bytes) { return Sha256Hex(bytes.data(), bytes.size()); }

// The record lines the scanner received for an image, every block's in turn.
std::string ReceivedLinesDigest(const scanner::ScannerSim& sim, Component component) {
  std::vector<uint8_t> all;
  for (const auto& block : sim.Transfers(component)) all.insert(all.end(), block.begin(), block.end());
  return Digest(all);
}

// Every component written: each digest is that of the bytes the scanner
// received (the loader's after the special block was spliced in; an image's
// record lines as they went, header, data, count and termination of every
// block).
TEST(RunRecordTest, EachWrittenComponentCarriesTheDigestOfWhatTheScannerGot) {
  FirmwareDir dir;
  UpdateRig rig(ScannerConfig::MV2());
  CProgrammerDlg& settings = rig.Settings();
  const auto rcpBytes = updtest::Pattern(9000, 21);
  const auto vtcBytes = updtest::Pattern(70000, 22);  // goes in three blocks
  const auto fpga = updtest::Pattern(5000, 23, false);
  const auto uim = updtest::Pattern(3000, 24, false);
  settings.m_strRcpFileMV2.Set(dir.SRecords("app.rcp", rcpBytes, 0x10, "RCPMV2 app"));
  settings.m_strVtcFileMV2.Set(dir.SRecords("data.vtc", vtcBytes, 0xF010, "VTC image"));
  settings.m_strFpgaFileMV2.Set(dir.WriteBytes("logic.fpga", fpga));
  settings.m_strUimFileMV2.Set(dir.WriteBytes("agent.uim", uim));
  settings.m_strLdrFileMV2.Set(dir.SRecords("boot.ldr", updtest::Pattern(4000, 25), 0x10000, "LDR"));
  settings.m_bPermitLoaderOverwrite = true;

  ASSERT_EQ(rig.Run(), updtest::kDoneText);
  ASSERT_TRUE(rig.SwitchOff());
  const std::vector<Listed> listed = Components(rig.RecordFields());
  ASSERT_EQ(listed.size(), 5u);
  for (const Listed& l : listed) EXPECT_EQ(l.outcome, "written") << l.name;

  ASSERT_EQ(rig.sim.BlockCount(Component::kVtc), 3u);
  ASSERT_EQ(rig.sim.BlockCount(Component::kLdr), 1u);
  EXPECT_TRUE(rig.sim.SpecialBlockReceived().has_value());
  EXPECT_EQ(listed[0].sha256, ReceivedLinesDigest(rig.sim, Component::kRcp));
  EXPECT_EQ(listed[1].sha256, ReceivedLinesDigest(rig.sim, Component::kVtc));
  EXPECT_EQ(rig.sim.ReadMemory(Component::kRcp, 0x10, rcpBytes.size()), rcpBytes);
  EXPECT_EQ(rig.sim.ReadMemory(Component::kVtc, 0xF010, vtcBytes.size()), vtcBytes);
  EXPECT_EQ(listed[2].sha256, Digest(rig.sim.Transfers(Component::kFpga).at(0)));
  EXPECT_EQ(listed[2].sha256, Digest(fpga));
  EXPECT_EQ(listed[3].sha256, Digest(rig.sim.Transfers(Component::kUim).at(0)));
  EXPECT_EQ(listed[4].sha256, Digest(rig.sim.Transfers(Component::kLdr).at(0)));
  // The splice changed the image: the digest is not the file's.
  const std::string ldrFile = FirmwareDir::Read(settings.m_strLdrFileMV2.Get());
  EXPECT_NE(listed[4].sha256, Sha256Hex(ldrFile.data(), ldrFile.size()));
}

struct OutcomeCase {
  const char* name;
  ScannerConfig config;
  std::function<void(CProgrammerDlg&, const FirmwareKit&)> configure;
  std::string outcome;
  std::vector<std::pair<std::string, std::string>> listed;  // name, outcome
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

ScannerConfig StoreHoldsData(ScannerConfig config) {
  config.imageStoreHasData = true;
  return config;
}

std::vector<OutcomeCase> OutcomeCases() {
  using Dlg = CProgrammerDlg;
  using Kit = FirmwareKit;
  return {
      // The loader declines the VTC; the run goes on and succeeds, but the
      // VTC was never written.
      {"DeclinedVtc", StoreHoldsData(ScannerConfig::QZ600()),
       [](Dlg& d, const Kit& k) {
         d.m_strVtcFileQZ6.Set(k.Vtc());
         d.m_strDspFileQZ6.Set(k.Raw("code.dsp"));
       },
       updtest::kFailedText, {{"VTC", "declined"}, {"DSP", "written"}}},
      // A declined single-pass RCP stops the run.
      {"DeclinedRcpStopsTheRun", StoreHoldsData(ScannerConfig::QZ600()),
       [](Dlg& d, const Kit& k) {
         d.m_strRcpFileQZ6.Set(k.Rcp("QZ6 app"));
         d.m_strVtcFileQZ6.Set(k.Vtc());
       },
       updtest::kFailedText, {{"RCP", "declined"}, {"VTC", "not reached"}}},
      // A missing file refuses the run before anything is written.
      {"MissingFileRefusesTheWholeRun", ScannerConfig::MV2(),
       [](Dlg& d, const Kit& k) {
         d.m_strRcpFileMV2.Set(k.Rcp("RCPMV2 app"));
         d.m_strFpgaFileMV2.Set(k.Missing("logic.fpga"));
         d.m_strUimFileMV2.Set(k.Raw("agent.uim"));
         d.m_strLdrFileMV2.Set(k.Ldr(true));
         d.m_bPermitLoaderOverwrite = true;
       },
       updtest::kFailedText,
       {{"RCP", "not reached"}, {"FPGA", "failed"}, {"UIM", "not reached"}, {"LDR", "not reached"}}},
      // The sequence refuses an RCP image built for another family.
      {"RefusedRcp", ScannerConfig::QZ500(),
       [](Dlg& d, const Kit& k) {
         d.m_strRcpFileQZ6.Set(k.Rcp("QZ6 app"));
         d.m_strCpldFileQZ6.Set(k.Raw("logic.pld"));
       },
       updtest::kFailedText, {{"RCP", "failed"}, {"CPLD", "not reached"}}},
      {"LoaderWithoutPermission", ScannerConfig::QZ600(),
       [](Dlg& d, const Kit& k) { d.m_strLdrFileQZ6.Set(k.Ldr(false)); },
       updtest::kFailedText, {{"LDR", "failed"}}},
  };
}

class RunRecordOutcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(RunRecordOutcome, ListsWhatBecameOfEachComponent) {
  const OutcomeCase& c = GetParam();
  FirmwareKit kit;
  UpdateRig rig(c.config);
  c.configure(rig.Settings(), kit);

  ASSERT_EQ(rig.Run(), c.outcome);
  ASSERT_TRUE(rig.SwitchOff());
  const std::vector<Listed> listed = Components(rig.RecordFields());
  ExpectListed(listed, c.listed);
  for (const Listed& component : listed) {
    // Only what was written has a digest.
    EXPECT_EQ(component.sha256.empty(), component.outcome != "written") << component.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, RunRecordOutcome, ::testing::ValuesIn(OutcomeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Every run reads the scanner's special block right after identifying it:
// the record and the run state name the scanner whether or not a loader
// step is configured, and also when a later step fails. A block that cannot
// be read whole fails the run before anything is written.
struct NamingCase {
  const char* name;
  ScannerConfig config;
  std::function<void(CProgrammerDlg&, const FirmwareKit&)> configure;
  std::string outcome;
  std::string serial;      // in the run state; empty: none
  bool blockRecorded;      // the record's serial_block holds the scanner's block
  std::string failedStep;  // empty when the run did not fail
  std::vector<std::pair<std::string, std::string>> listed;  // name, outcome
};

void PrintTo(const NamingCase& c, std::ostream* os) { *os << c.name; }

std::vector<NamingCase> NamingCases() {
  using Dlg = CProgrammerDlg;
  using Kit = FirmwareKit;
  ScannerConfig dspRamError = ScannerConfig::QZ600();
  dspRamError.faults.dspRamError = true;
  ScannerConfig shortDumps = ScannerConfig::MV2();
  shortDumps.faults.shortDumps = 3;
  return {
      {"WithoutALoaderStep", ScannerConfig::QZ600(),
       [](Dlg& d, const Kit& k) { d.m_strVtcFileQZ6.Set(k.Vtc()); }, updtest::kDoneText,
       "SN QZ600-006311", true, "", {{"VTC", "written"}}},
      {"WhenALaterStepFails", dspRamError,
       [](Dlg& d, const Kit& k) {
         d.m_strVtcFileQZ6.Set(k.Vtc());
         d.m_strDspFileQZ6.Set(k.Raw("code.dsp"));
       },
       updtest::kFailedText, "SN QZ600-006311", true, "DSP", {{"VTC", "written"}, {"DSP", "failed"}}},
      {"BlockNeverWholeWritesNothing", shortDumps,
       [](Dlg& d, const Kit& k) {
         d.m_strVtcFileMV2.Set(k.Vtc());
         d.m_strUimFileMV2.Set(k.Raw("agent.uim"));
       },
       updtest::kFailedText, "", false, "serial number",
       {{"VTC", "not reached"}, {"UIM", "not reached"}}},
      // A QZ500 keeps no special block: nothing is dumped.
      {"Qz500HasNone", ScannerConfig::QZ500(),
       [](Dlg& d, const Kit& k) { d.m_strVtcFileQZ6.Set(k.Vtc()); }, updtest::kDoneText, "",
       false, "", {{"VTC", "written"}}},
  };
}

std::string HexOf(const std::array<uint8_t, 64>& block) {
  std::string text;
  char digits[3];
  for (uint8_t b : block) {
    std::snprintf(digits, sizeof digits, "%02X", b);
    text += digits;
  }
  return text;
}

class RunNamesItsScanner : public ::testing::TestWithParam<NamingCase> {};

TEST_P(RunNamesItsScanner, InTheRecordAndTheRunState) {
  const NamingCase& c = GetParam();
  FirmwareKit kit;
  UpdateRig rig(c.config);
  c.configure(rig.Settings(), kit);

  ASSERT_EQ(rig.Run(), c.outcome);
  const RunState state = rig.panel->State();
  EXPECT_EQ(state.serialNumber, c.serial);
  EXPECT_EQ(state.failedStep, c.failedStep);
  ASSERT_TRUE(rig.SwitchOff());
  // The serial stays with the run after it has ended.
  EXPECT_EQ(rig.panel->State().serialNumber, c.serial);
  const std::vector<std::string> fields = rig.RecordFields();
  ASSERT_GE(fields.size(), 7u);
  EXPECT_EQ(fields[5], c.blockRecorded ? HexOf(c.config.specialBlock) : "");
  ExpectListed(Components(fields), c.listed);
  if (c.failedStep == "serial number") {
    EXPECT_EQ(rig.sim.BlockCount(Component::kVtc), 0u);
    EXPECT_EQ(rig.sim.BlockCount(Component::kUim), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, RunNamesItsScanner, ::testing::ValuesIn(NamingCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The raw file is cut to a quarter on the disk as soon as its transfer has
// begun: the scanner still gets the whole file as it was when the step took
// it, and the record names what it got.
TEST(RawFileTest, AFileCutDuringItsTransferChangesNothingSent) {
  FirmwareDir dir;
  UpdateRig rig(ScannerConfig::MV2());
  const auto fpga = updtest::Pattern(20000, 26, false);
  const std::string path = dir.WriteBytes("logic.fpga", fpga);
  rig.Settings().m_strFpgaFileMV2.Set(path);
  bool cut = false;
  rig.onStatus = [&](const std::string& text) {
    if (!cut && text.rfind("FPGA ", 0) == 0) {
      std::filesystem::resize_file(path, fpga.size() / 4);
      cut = true;
    }
  };

  ASSERT_EQ(rig.Run(), updtest::kDoneText);
  ASSERT_TRUE(rig.SwitchOff());
  EXPECT_TRUE(cut);
  ASSERT_EQ(rig.sim.BlockCount(Component::kFpga), 1u);
  EXPECT_EQ(rig.sim.Transfers(Component::kFpga)[0], fpga);
  const std::vector<Listed> listed = Components(rig.RecordFields());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].outcome, "written");
  EXPECT_EQ(listed[0].sha256, Digest(fpga));
  EXPECT_EQ(rig.RecordFields()[6].find("(20000 bytes, "), path.size() + 6) << rig.RecordFields()[6];
}

// The same data at another address is another image: its digest says where
// the data went, and is that of the record lines the scanner received, in
// one pass (RCP on a QZ600) and in blocks (VTC).
struct PlacedImageCase {
  const char* name;
  ScannerConfig config;
  Component component;
  const char* header;
};

void PrintTo(const PlacedImageCase& c, std::ostream* os) { *os << c.name; }

class ImageDigestTest : public ::testing::TestWithParam<PlacedImageCase> {};

TEST_P(ImageDigestTest, SameDataAtAnotherAddressGivesAnotherDigest) {
  const PlacedImageCase& c = GetParam();
  const auto data = updtest::Pattern(3000, 31);
  std::vector<std::string> digests;
  for (const uint32_t address : {0x1FA00u, 0x3FA00u}) {
    SCOPED_TRACE(address);
    FirmwareDir dir;
    UpdateRig rig(c.config);
    const std::string path = dir.SRecords("image.s19", data, address, c.header);
    if (c.component == Component::kVtc) {
      rig.Settings().m_strVtcFileQZ6.Set(path);
    } else {
      rig.Settings().m_strRcpFileQZ6.Set(path);
    }
    ASSERT_EQ(rig.Run(), updtest::kDoneText);
    ASSERT_TRUE(rig.SwitchOff());
    const std::vector<Listed> listed = Components(rig.RecordFields());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].outcome, "written");
    EXPECT_EQ(rig.sim.ReadMemory(c.component, address, data.size()), data);
    EXPECT_EQ(listed[0].sha256, ReceivedLinesDigest(rig.sim, c.component));
    digests.push_back(listed[0].sha256);
  }
  ASSERT_EQ(digests.size(), 2u);
  EXPECT_NE(digests[0], digests[1]);
}

INSTANTIATE_TEST_SUITE_P(
    Images, ImageDigestTest,
    ::testing::Values(PlacedImageCase{"RcpInOnePass", ScannerConfig::QZ600(), Component::kRcp, "QZ6 app"},
                      PlacedImageCase{"VtcInBlocks", ScannerConfig::QZ600(), Component::kVtc, "VTC image"}),
    [](const auto& info) { return std::string(info.param.name); });

// The RCP file is replaced on the disk once its step has begun, before the
// engine reads it: the tag is checked on the copy that is sent, and the
// record gives that copy's size, never the size the file had before.
struct ReplacedRcpCase {
  const char* name;
  const char* replacementHeader;  // the family tag of the file put in its place
  std::string outcome;
  std::string listed;  // the RCP step's outcome in the record
};

void PrintTo(const ReplacedRcpCase& c, std::ostream* os) { *os << c.name; }

class ReplacedRcpTest : public ::testing::TestWithParam<ReplacedRcpCase> {};

TEST_P(ReplacedRcpTest, TagAndSizeAreThoseOfTheCopySent) {
  const ReplacedRcpCase& c = GetParam();
  FirmwareDir dir;
  UpdateRig rig(ScannerConfig::QZ600());
  const std::string path = dir.SRecords("app.rcp", updtest::Pattern(2000, 41), 0x10, "QZ6 app");
  const std::string replacement =
      dir.SRecords("other.rcp", updtest::Pattern(9000, 42), 0x10, c.replacementHeader);
  const uint64_t replacementSize = std::filesystem::file_size(replacement);
  ASSERT_NE(std::filesystem::file_size(path), replacementSize);
  rig.Settings().m_strRcpFileQZ6.Set(path);
  bool replaced = false;
  rig.onStatus = [&](const std::string& text) {
    if (!replaced && text == "Reading RCP file.") {
      std::filesystem::rename(replacement, path);
      replaced = true;
    }
  };

  ASSERT_EQ(rig.Run(), c.outcome);
  ASSERT_TRUE(rig.SwitchOff());
  EXPECT_TRUE(replaced);
  const std::vector<Listed> listed = Components(rig.RecordFields());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].outcome, c.listed);
  EXPECT_EQ(listed[0].size, replacementSize) << "the size of the copy the step read";
  if (c.listed == "written") {
    EXPECT_EQ(listed[0].sha256, ReceivedLinesDigest(rig.sim, Component::kRcp));
  } else {
    EXPECT_EQ(rig.sim.BlockCount(Component::kRcp), 0u) << "another family's image reached the scanner";
    EXPECT_EQ(rig.sim.KeysTyped(), updtest::SerialReadKeys(ScannerConfig::QZ600()));
    std::vector<std::string> warnings;
    for (const auto& box : rig.boxes.Boxes()) warnings.push_back(box.text);
    EXPECT_EQ(warnings, std::vector<std::string>{
                            "ZEV QZ600/700 Vantorel cannot update an QZ600 scanner with this firmware."});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Replacements, ReplacedRcpTest,
    ::testing::Values(ReplacedRcpCase{"SameFamilyLargerImage", "QZ6 app", updtest::kDoneText, "written"},
                      ReplacedRcpCase{"AnotherFamilysImage", "RCPMV2 app", updtest::kFailedText, "failed"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
