/*
 * Supplies the shared defaults built on the abstract calls: open_read wraps get_file_handle's
 * handle in a FileSlice, and open_write puts a WRITE_BUFFER_SIZE buffer over
 * open_write_unbuffered, so every implementation and wrapper hands out the same buffered writer.
 */
#include "morvane/directory/directory.h"

namespace morvane {

Result<FileSlice, OpenReadError> Directory::open_read(const std::filesystem::path& path) const {
  MORVANE_ASSIGN_OR_RETURN(std::shared_ptr<const FileHandle> handle, get_file_handle(path));
  return FileSlice(std::move(handle));
}

Result<WritePtr, OpenWriteError> Directory::open_write(const std::filesystem::path& path) const {
  MORVANE_ASSIGN_OR_RETURN(std::unique_ptr<TerminatingWrite> writer, open_write_unbuffered(path));
  return std::make_unique<BufferedWriter>(std::move(writer), WRITE_BUFFER_SIZE);
}

}  // namespace morvane
