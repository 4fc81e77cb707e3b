// The page's file system: a table of files in memory, each a name, its
// bytes and the descriptors open on it, and the hand-over of what a run
// wrote.
#include "web/page_file_system.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "volume/volume.h"

namespace {

enum Origin {
  kPut,        // put by the worker
  kOutput,     // made by createExclusive: handed over once closed
  kTemporary,  // made by createTemporary: handed over at the end of the run
};

struct PageFile {
  char* name;  // null once removed while still open
  uint8_t* bytes;
  size_t size;
  size_t capacity;
  uint64_t node;
  int opens;
  Origin origin;
};

// A file never grows past this: the largest image the page opens is far
// smaller, and offsets stay far from overflow.
const int64_t kMaxFileSize = (int64_t)1 << 31;
const int kMaxOpen = 16;
// Descriptors start past the standard streams, so that none is mistaken for
// one.
const int kFirstDescriptor = 3;

struct OpenFile {
  PageFile* file;  // null when the descriptor is free
  int64_t position;
};

PageFile** g_files;  // every file, removed ones still open included
size_t g_fileCount;
size_t g_fileCapacity;
uint64_t g_nextNode = 1;

OpenFile g_open[kMaxOpen];
PageFileTaker g_take;

void FreeFile(size_t at) {
  PageFile* file = g_files[at];
  free(file->name);
  free(file->bytes);
  free(file);
  g_files[at] = g_files[--g_fileCount];
}

PageFile* Find(const char* name) {
  for (size_t i = 0; i < g_fileCount; ++i)
    if (g_files[i]->name && strcmp(g_files[i]->name, name) == 0) return g_files[i];
  return nullptr;
}

size_t IndexOf(const PageFile* file) {
  size_t at = 0;
  while (g_files[at] != file) ++at;
  return at;
}

// Takes the name away; the bytes go with the last descriptor.
void Unlink(PageFile* file) {
  free(file->name);
  file->name = nullptr;
  if (file->opens == 0) FreeFile(IndexOf(file));
}

char* CopyName(const char* name) {
  size_t length = strlen(name) + 1;
  char* copy = static_cast<char*>(malloc(length));
  if (copy) memcpy(copy, name, length);
  return copy;
}

// A new empty file under `name`, which nothing stands under; null when
// memory ran out.
PageFile* AddFile(const char* name, Origin origin) {
  if (g_fileCount == g_fileCapacity) {
    size_t capacity = g_fileCapacity ? g_fileCapacity * 2 : 64;
    void* grown = realloc(g_files, capacity * sizeof(PageFile*));
    if (!grown) return nullptr;
    g_files = static_cast<PageFile**>(grown);
    g_fileCapacity = capacity;
  }
  PageFile* file = static_cast<PageFile*>(calloc(1, sizeof(PageFile)));
  char* copy = CopyName(name);
  if (!file || !copy) {
    free(file);
    free(copy);
    return nullptr;
  }
  file->name = copy;
  file->node = g_nextNode++;
  file->origin = origin;
  g_files[g_fileCount++] = file;
  return file;
}

// Room for `size` bytes; 0 or the error's errno value.
int Reserve(PageFile* file, int64_t size) {
  if (size > kMaxFileSize) return EFBIG;
  if ((size_t)size <= file->capacity) return 0;
  size_t capacity = file->capacity ? file->capacity : 4096;
  while (capacity < (size_t)size) capacity *= 2;
  void* grown = realloc(file->bytes, capacity);
  if (!grown) return ENOMEM;
  file->bytes = static_cast<uint8_t*>(grown);
  file->capacity = capacity;
  return 0;
}

OpenFile* Descriptor(int fd) {
  int at = fd - kFirstDescriptor;
  if (at < 0 || at >= kMaxOpen || !g_open[at].file) return nullptr;
  return &g_open[at];
}

int Open(PageFile* file, int* fd) {
  for (int at = 0; at < kMaxOpen; ++at) {
    if (g_open[at].file) continue;
    g_open[at] = {file, 0};
    ++file->opens;
    *fd = at + kFirstDescriptor;
    return 0;
  }
  return EMFILE;
}

void HandOver(size_t at) {
  PageFile* file = g_files[at];
  int disk = -1, slot = -1;
  if (!ParseOutputName(file->name, &disk, &slot)) disk = slot = -1;
  if (g_take) g_take(file->name, disk, slot, file->bytes, file->size);
  FreeFile(at);
}

// Hands over every file of `origin` that stands under its name, closed.
void HandOverClosed(Origin origin) {
  size_t at = 0;
  while (at < g_fileCount) {
    PageFile* file = g_files[at];
    if (file->origin == origin && file->name && file->opens == 0)
      HandOver(at);  // the last file takes its place
    else
      ++at;
  }
}

int Status(const PageFile* file, FileStatus* status) {
  status->identity = {1, file->node};
  status->kind = kRegularFile;
  status->size = (int64_t)file->size;
  return 0;
}

int StatusOfName(const char* name, bool, FileStatus* status) {
  const PageFile* file = Find(name);
  return file ? Status(file, status) : ENOENT;
}

int StatusOfFile(int fd, FileStatus* status) {
  const OpenFile* open = Descriptor(fd);
  return open ? Status(open->file, status) : EBADF;
}

bool InCurrentFolder(const char* name) {
  return strchr(name, '/') == nullptr;
}

int ListFolder(void (*visit)(const char* name, void* context), void* context) {
  visit(".", context);
  visit("..", context);
  for (size_t i = 0; i < g_fileCount; ++i)
    if (g_files[i]->name && InCurrentFolder(g_files[i]->name)) visit(g_files[i]->name, context);
  return 0;
}

int OpenExisting(const char* name, int* fd, int64_t* size) {
  PageFile* file = Find(name);
  if (!file) return ENOENT;
  int error = Open(file, fd);
  if (error == 0) *size = (int64_t)file->size;
  return error;
}

int Create(const char* name, int* fd, Origin origin) {
  if (Find(name)) return EEXIST;
  // The run has moved on from the output files it closed.
  HandOverClosed(kOutput);
  PageFile* file = AddFile(name, origin);
  if (!file) return ENOMEM;
  int error = Open(file, fd);
  if (error != 0) Unlink(file);
  return error;
}

int CreateExclusive(const char* name, int* fd) {
  return Create(name, fd, kOutput);
}

int CreateTemporary(const char* name, int* fd) {
  return Create(name, fd, kTemporary);
}

int ReadAt(int fd, uint8_t* bytes, size_t size, int64_t offset, size_t* got) {
  *got = 0;
  const OpenFile* open = Descriptor(fd);
  if (!open) return EBADF;
  if (offset < 0) return EINVAL;
  const PageFile& file = *open->file;
  if ((uint64_t)offset >= file.size) return 0;
  size_t left = file.size - (size_t)offset;
  *got = size < left ? size : left;
  memcpy(bytes, file.bytes + (size_t)offset, *got);
  return 0;
}

int ReadFromFile(int fd, uint8_t* bytes, size_t size, size_t* got) {
  OpenFile* open = Descriptor(fd);
  if (!open) return EBADF;
  int error = ReadAt(fd, bytes, size, open->position, got);
  open->position += (int64_t)*got;
  return error;
}

int WriteAt(int fd, const uint8_t* bytes, size_t size, int64_t offset) {
  const OpenFile* open = Descriptor(fd);
  if (!open) return EBADF;
  if (offset < 0 || size > (size_t)kMaxFileSize) return EINVAL;
  PageFile* file = open->file;
  int64_t end = offset + (int64_t)size;
  int error = Reserve(file, end);
  if (error != 0) return error;
  // What lies between the old end and the offset reads as zeros.
  if ((uint64_t)offset > file->size)
    memset(file->bytes + file->size, 0, (size_t)offset - file->size);
  if (size > 0) memcpy(file->bytes + (size_t)offset, bytes, size);
  if ((uint64_t)end > file->size) file->size = (size_t)end;
  return 0;
}

int WriteAll(int fd, const uint8_t* bytes, size_t size) {
  OpenFile* open = Descriptor(fd);
  if (!open) return EBADF;
  int error = WriteAt(fd, bytes, size, open->position);
  if (error == 0) open->position += (int64_t)size;
  return error;
}

int CopyFileData(int from, int to, int64_t size) {
  const OpenFile* in = Descriptor(from);
  const OpenFile* out = Descriptor(to);
  if (!in || !out) return EBADF;
  if (size < 0 || (uint64_t)size > in->file->size) return EIO;
  PageFile* file = out->file;
  int error = Reserve(file, size);
  if (error != 0) return error;
  if (size > 0) memcpy(file->bytes, in->file->bytes, (size_t)size);
  file->size = (size_t)size;
  return 0;
}

int SyncFile(int fd) {
  return Descriptor(fd) ? 0 : EBADF;
}

int CloseFile(int fd) {
  OpenFile* open = Descriptor(fd);
  if (!open) return EBADF;
  PageFile* file = open->file;
  open->file = nullptr;
  if (--file->opens == 0 && !file->name) FreeFile(IndexOf(file));
  return 0;
}

int RenameReplacing(const char* from, const char* to) {
  PageFile* file = Find(from);
  if (!file) return ENOENT;
  PageFile* standing = Find(to);
  if (standing == file) return 0;
  char* copy = CopyName(to);
  if (!copy) return ENOMEM;
  if (standing) Unlink(standing);
  free(file->name);
  file->name = copy;
  return 0;
}

int RemoveName(const char* name) {
  PageFile* file = Find(name);
  if (!file) return ENOENT;
  Unlink(file);
  return 0;
}

}  // namespace

const FileSystem kPageFileSystem = {
    StatusOfName,    StatusOfFile, ListFolder,      OpenExisting, OpenExisting, CreateExclusive,
    CreateTemporary, ReadFromFile, ReadAt,          WriteAll,     WriteAt,      CopyFileData,
    SyncFile,        CloseFile,    RenameReplacing, RemoveName,
};

uint8_t* PutPageFile(const char* name, size_t size) {
  if ((int64_t)size > kMaxFileSize) return nullptr;
  PageFile* file = AddFile(name, kPut);
  if (!file) return nullptr;
  uint8_t* bytes = static_cast<uint8_t*>(malloc(size ? size : 1));
  if (!bytes) {
    Unlink(file);
    return nullptr;
  }
  file->bytes = bytes;
  file->size = file->capacity = size;
  // Only now, with the new file whole, does the old one go.
  for (size_t i = 0; i < g_fileCount; ++i)
    if (g_files[i] != file && g_files[i]->name && strcmp(g_files[i]->name, name) == 0) {
      Unlink(g_files[i]);
      break;
    }
  return bytes;
}

void RemovePageFile(const char* name) {
  RemoveName(name);
}

void ClearPageFolder() {
  size_t at = 0;
  while (at < g_fileCount) {
    PageFile* file = g_files[at];
    if (file->name && InCurrentFolder(file->name) && file->opens == 0)
      FreeFile(at);
    else
      ++at;
  }
}

void StartPageRun(PageFileTaker take) {
  // What a run that never ended left behind is nobody's.
  g_take = nullptr;
  EndPageRun();
  g_take = take;
}

void EndPageRun() {
  for (int fd = kFirstDescriptor; fd < kFirstDescriptor + kMaxOpen; ++fd)
    if (Descriptor(fd)) CloseFile(fd);
  HandOverClosed(kOutput);
  HandOverClosed(kTemporary);
  g_take = nullptr;
}
