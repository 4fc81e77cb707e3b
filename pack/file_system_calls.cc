// The packer's file system calls: the platform's, unless a test swaps one.
#include "pack/file_system_calls.h"

#include "platform/file_system.h"

const FileSystemCalls kSystemFileSystem = {CopyFileData, WriteAt, SyncFile, CloseFile,
                                           RenameReplacing};

FileSystemCalls g_fileSystem = kSystemFileSystem;
