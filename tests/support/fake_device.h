// A stand-in for a real device on the serial link: a pseudo-terminal whose
// responder thread reads the host's lines and answers them from a script,
// and a temp folder as its data disk. It also stands for the USB discovery:
// installed as the device discovery, its port is found while it is plugged
// in serial mode; after "datadisk" the port goes and the folder appears as
// the disk "QUORVANE"; ejecting that disk brings the port back.
//
// Script: a reply per command (the first word of a line, or the whole
// line), sent as text lines or raw bytes. Built in: "echo off", "version",
// "settime", "controller start/stop", "screen" (12,000 bytes of the screen
// image), "stats", "memstats", "bitmap" (takes 12,000 bytes), "datadisk",
// "bootdisk" and "eval N" (runs the N-byte chunk that follows in our own
// Lua, its print output sent back as log lines).
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QuorvaneSerial.h"

namespace qvtest {

class FakeDevice : public qvdevice::DeviceDiscovery {
 public:
  FakeDevice();
  ~FakeDevice() override;

  // Puts the fake in place of the USB discovery (and back in the
  // destructor).
  void Install();

  // qvdevice::DeviceDiscovery
  std::string SerialPort() override;
  bool Disk(std::string& mountPath, std::string& label) override;
  void Unmount(const std::string& mountPath) override;
  void Eject(const std::string& mountPath) override;

  // The port's path (the pseudo-terminal's slave side).
  std::string PortPath();
  // The master side, for a benchmark's raw reads and writes.
  int MasterFd() const { return master_; }

  // The reply to a command: text (each line gets its line feed) or bytes.
  void SetReply(const std::string& command, const std::string& lines);
  void SetRawReply(const std::string& command, const std::string& bytes);
  // Sends bytes to the host now.
  void Send(const std::string& bytes);
  // The lines the host sent, in order (raw blocks left out).
  std::vector<std::string> Received();
  // Forgets the lines and the raw blocks received so far.
  void ClearReceived();
  // Waits until at least `count` lines have arrived; false on the time-out.
  bool WaitForLines(size_t count, int timeoutMs = 20000);
  // Bytes of raw blocks the host sent ("bitmap", "eval").
  size_t RawBytesReceived();
  // The raw blocks the host completed, in order, each whole.
  std::vector<std::string> RawBlocks();

  // USB: the port goes away (unplugged) or comes back.
  void Unplug();
  void Plug();
  bool InDiskMode();
  std::string DiskFolder() const { return disk_; }
  std::string DiskLabel() const { return diskLabel_; }

  // The 12,000-byte screen image "screen" sends (set while the device runs).
  void SetScreenImage(const std::string& bytes);
  std::string ScreenImage();

 private:
  void OpenPort();
  void ClosePort();
  void Run();
  void HandleLine(const std::string& line);
  void WriteAll(const std::string& bytes);
  std::string RunChunk(const std::string& chunk);

  std::mutex lock_;
  std::string screenImage_;  // under lock_
  std::condition_variable changed_;
  int master_ = -1;
  int slaveHold_ = -1;
  std::string slavePath_;
  bool plugged_ = true;
  bool diskMode_ = false;
  std::string disk_;
  std::string diskLabel_;
  std::map<std::string, std::string> replies_;
  std::vector<std::string> received_;
  std::string pending_;
  size_t rawExpected_ = 0;
  std::string rawKind_;
  std::string rawBlock_;
  size_t rawReceived_ = 0;
  std::vector<std::string> rawBlocks_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  qvdevice::DeviceDiscovery* previous_ = nullptr;
  bool installed_ = false;
};

}  // namespace qvtest
