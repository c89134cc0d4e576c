#pragma once

#include <QString>
#include <expected>

// A folder made fresh for one export, which files are copied into. The folder is new and the
// user's own: a name that is taken (by an earlier export, or by anything planted there) is
// never reused or followed, the next free one is made instead. Files are created in it
// without following links and never replace anything.
class ExportFolder {
 public:
  // Makes `<parent>/<name>`, else `<name>-2`, `<name>-3`, … up to a limit.
  static std::expected<ExportFolder, QString> create(const QString& parent, const QString& name);

  ExportFolder(ExportFolder&& other) noexcept;
  ExportFolder& operator=(ExportFolder&&) = delete;
  ~ExportFolder();

  QString path() const { return path_; }
  // Copies the file at `source` in, under its own name, readable by this user only.
  std::expected<void, QString> copyIn(const QString& source);

 private:
  ExportFolder(QString path, int fd) : path_(std::move(path)), fd_(fd) {}

  QString path_;
  int fd_ = -1;  // the folder as made, so a swap of its path afterwards changes nothing
};
