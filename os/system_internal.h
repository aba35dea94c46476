// What the POSIX and Windows halves of os/system share.
#pragma once

#include <string_view>

namespace os::internal {

inline constexpr std::string_view kTempSuffix = ".tmp";

inline constexpr const char* kNotAFolder = "no es una carpeta: ";
inline constexpr const char* kIsSymlink = "es un enlace simbólico: ";
inline constexpr const char* kForeignOwner = "pertenece a otro usuario: ";
inline constexpr const char* kWritableByOthers = "otros usuarios pueden escribir en ella: ";
inline constexpr const char* kCreateFolderError = "No se pudo crear la carpeta ";
inline constexpr const char* kExeError = "No se pudo conocer la ruta del programa: ";
inline constexpr const char* kForeignLink = "es un enlace simbólico de otro usuario: ";

// `name` is "<record>.<1 to 16 lower-case hex digits>.tmp", a temporary file
// that write_file_atomic leaves beside `record` when it is stopped part-way.
bool is_write_temp_of(std::string_view name, std::string_view record);

}  // namespace os::internal
