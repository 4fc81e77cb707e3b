// Output files: created exclusively, and when a name is taken, the name itself
// is looked at. A per-disk, per-slot record of what this run wrote protects
// its files: two output names lead to one file only where they differ in
// letter case alone, so a taken name is compared with the same slot's files
// on earlier disks, whose identities are taken once, when first needed.
#include "tool/output_name.h"

#include <cerrno>
#include <cstring>

#include "d88/d88_image.h"
#include "volume/problems.h"
#include "volume/volume.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

struct FileIdentity {
  uint64_t device;
  uint64_t node;
};

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.node == b.node;
}

enum SlotState : uint8_t { kNotWritten, kWritten, kWrittenIdentityKnown };
SlotState g_slotState[kMaxDisks][kDirEntryCount];
FileIdentity g_slotIdentity[kMaxDisks][kDirEntryCount];
bool g_anyWritten = false;

bool g_imageKnown = false;
FileIdentity g_image;

#ifdef _WIN32
bool IdentityOfHandle(HANDLE h, FileIdentity* id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) return false;
  id->device = info.dwVolumeSerialNumber;
  id->node = ((uint64_t)info.nFileIndexHigh << 32) | info.nFileIndexLow;
  return true;
}

bool IdentityOfDescriptor(int descriptor, FileIdentity* id) {
  return IdentityOfHandle((HANDLE)_get_osfhandle(descriptor), id);
}

// A reparse point (a link) is opened as itself, not as what it points to.
bool IdentityOfName(const char* name, FileIdentity* id) {
  HANDLE h = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = IdentityOfHandle(h, id);
  CloseHandle(h);
  return ok;
}

int CreateExclusive(const char* name) {
  return _open(name, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}

int RemoveName(const char* name) {
  return _unlink(name);
}

int WriteSome(int descriptor, const uint8_t* bytes, int size) {
  return _write(descriptor, bytes, (unsigned)size);
}

int CloseDescriptor(int descriptor) {
  return _close(descriptor);
}

// The 28th disk's character is a path separator here.
bool IsUsableOutputName(const char* name) {
  return strchr(name, '\\') == nullptr && strchr(name, '/') == nullptr;
}
#else
bool IdentityOfStat(const struct stat& st, FileIdentity* id) {
  id->device = (uint64_t)st.st_dev;
  id->node = (uint64_t)st.st_ino;
  return true;
}

bool IdentityOfDescriptor(int descriptor, FileIdentity* id) {
  struct stat st;
  return fstat(descriptor, &st) == 0 && IdentityOfStat(st, id);
}

// lstat: a symbolic link is looked at as itself, never followed.
bool IdentityOfName(const char* name, FileIdentity* id) {
  struct stat st;
  return lstat(name, &st) == 0 && IdentityOfStat(st, id);
}

// O_EXCL fails on any name that stands, a dangling symbolic link included,
// and never opens what stands there, so a named pipe cannot block the open.
int CreateExclusive(const char* name) {
  return open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

int RemoveName(const char* name) {
  return unlink(name);
}

int WriteSome(int descriptor, const uint8_t* bytes, int size) {
  return (int)write(descriptor, bytes, (size_t)size);
}

int CloseDescriptor(int descriptor) {
  return close(descriptor);
}

bool IsUsableOutputName(const char* name) {
  return strchr(name, '/') == nullptr;
}
#endif

bool IdentityOfSlot(int diskIndex, int slot, FileIdentity* id) {
  SlotState& state = g_slotState[diskIndex][slot];
  if (state == kWritten) {
    char name[kOutputNameSize];
    FormatOutputName(name, diskIndex, slot);
    if (!IdentityOfName(name, &g_slotIdentity[diskIndex][slot])) return false;
    state = kWrittenIdentityKnown;
  }
  if (state != kWrittenIdentityKnown) return false;
  *id = g_slotIdentity[diskIndex][slot];
  return true;
}

// The name of the file that this run wrote under the same slot of an earlier
// disk and that `id` is, or false.
bool FindWrittenEarlier(const FileIdentity& id, int diskIndex, int slot, char* earlierName) {
  for (int earlier = 0; earlier < diskIndex; ++earlier) {
    FileIdentity written;
    if (IdentityOfSlot(earlier, slot, &written) && SameFile(id, written)) {
      FormatOutputName(earlierName, earlier, slot);
      return true;
    }
  }
  return false;
}

// `name` is taken. Leaves the image and this run's files alone; removes
// anything else and creates the file again. -1 after reporting.
int ReplaceName(const char* name, int diskIndex, int slot) {
  FileIdentity id;
  if (IdentityOfName(name, &id)) {
    if (g_imageKnown && SameFile(id, g_image)) {
      ReportProblem(name, "is the image being read; not written");
      return -1;
    }
    char earlier[kOutputNameSize];
    if (FindWrittenEarlier(id, diskIndex, slot, earlier)) {
      ReportProblem(name, "would replace %s written earlier in this run; not written", earlier);
      return -1;
    }
  }
  // A name that vanished in the meantime needs no removing.
  if (RemoveName(name) != 0 && errno != ENOENT) {
    ReportProblem(name, "cannot create file: %s", strerror(errno));
    return -1;
  }
  int descriptor = CreateExclusive(name);
  if (descriptor < 0) ReportProblem(name, "cannot create file: %s", strerror(errno));
  return descriptor;
}

}  // namespace

void StartOutputFiles(int imageDescriptor) {
  if (g_anyWritten) memset(g_slotState, 0, sizeof(g_slotState));
  g_anyWritten = false;
  g_imageKnown = imageDescriptor >= 0 && IdentityOfDescriptor(imageDescriptor, &g_image);
}

int CreateOutputFile(const char* name, int diskIndex, int slot) {
  if (!IsUsableOutputName(name)) {
    ReportProblem(name, "name not usable on this system; not written");
    return -1;
  }
  int descriptor = CreateExclusive(name);
  if (descriptor < 0) {
    if (errno != EEXIST) {
      ReportProblem(name, "cannot create file: %s", strerror(errno));
      return -1;
    }
    descriptor = ReplaceName(name, diskIndex, slot);
    if (descriptor < 0) return -1;
  }
  g_slotState[diskIndex][slot] = kWritten;
  g_anyWritten = true;
  return descriptor;
}

int WriteOutputFile(int descriptor, const uint8_t* bytes, int size) {
  int error = 0;
  while (size > 0) {
    int written = WriteSome(descriptor, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      error = written < 0 && errno != 0 ? errno : EIO;
      break;
    }
    bytes += written;
    size -= written;
  }
  errno = 0;
  if (CloseDescriptor(descriptor) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  return error;
}
