# SPDX-License-Identifier: MIT
# The library's sources, listed by hand: a file joins the library only when it
# is named here (a stray file in a source folder is not built in silently).

set(KORVANE_LIBRARY_SOURCES
  ${PROJECT_SOURCE_DIR}/src/core/additive_sum.cpp
  ${PROJECT_SOURCE_DIR}/src/core/caller_records.cpp
  ${PROJECT_SOURCE_DIR}/src/core/device_table.cpp
  ${PROJECT_SOURCE_DIR}/src/core/file_kind.cpp
  ${PROJECT_SOURCE_DIR}/src/core/library_load.cpp
  ${PROJECT_SOURCE_DIR}/src/core/library_state.cpp
  ${PROJECT_SOURCE_DIR}/src/core/millisecond_clock.cpp
  ${PROJECT_SOURCE_DIR}/src/core/trace.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/platform.cpp
  ${PROJECT_SOURCE_DIR}/src/usb/connection.cpp
  ${PROJECT_SOURCE_DIR}/src/usb/device_discovery.cpp
  ${PROJECT_SOURCE_DIR}/src/usb/device_selection.cpp
  ${PROJECT_SOURCE_DIR}/src/usb/pipe_transfer.cpp
  ${PROJECT_SOURCE_DIR}/src/usb/answer_read.cpp
  ${PROJECT_SOURCE_DIR}/src/usb/pipe_transfers.cpp
  ${PROJECT_SOURCE_DIR}/src/usb/stream_reads.cpp
  ${PROJECT_SOURCE_DIR}/src/usb/timed_pipe_io.cpp
  ${PROJECT_SOURCE_DIR}/src/mx/abandoned_answers.cpp
  ${PROJECT_SOURCE_DIR}/src/mx/can_bus.cpp
  ${PROJECT_SOURCE_DIR}/src/mx/live_data.cpp
  ${PROJECT_SOURCE_DIR}/src/mx/mx_clock_settings.cpp
  ${PROJECT_SOURCE_DIR}/src/mx/mx_identity.cpp
  ${PROJECT_SOURCE_DIR}/src/mx/sequenced_frame.cpp
  ${PROJECT_SOURCE_DIR}/src/logs/log_catalogue.cpp
  ${PROJECT_SOURCE_DIR}/src/logs/log_download.cpp
  ${PROJECT_SOURCE_DIR}/src/reprogram/acknowledged_block_transfer.cpp
  ${PROJECT_SOURCE_DIR}/src/reprogram/configuration_transfer.cpp
  ${PROJECT_SOURCE_DIR}/src/reprogram/firmware_reflash.cpp
  ${PROJECT_SOURCE_DIR}/src/reprogram/fixed_firmware_path.cpp
  ${PROJECT_SOURCE_DIR}/src/reprogram/image_file.cpp
  ${PROJECT_SOURCE_DIR}/src/zent/configuration_info.cpp
  ${PROJECT_SOURCE_DIR}/src/zent/descriptor_info.cpp
  ${PROJECT_SOURCE_DIR}/src/zent/firmware_version_text.cpp
  ${PROJECT_SOURCE_DIR}/src/zent/first_log_file.cpp
  ${PROJECT_SOURCE_DIR}/src/zent/image_version_text.cpp
  ${PROJECT_SOURCE_DIR}/src/zent/length_prefixed_frame.cpp
  ${PROJECT_SOURCE_DIR}/src/zent/log_file_check.cpp
  ${PROJECT_SOURCE_DIR}/src/zent/log_records.cpp
  ${PROJECT_SOURCE_DIR}/src/zent/zent_exchanges.cpp
  ${PROJECT_SOURCE_DIR}/src/zent/zent_query.cpp
  ${PROJECT_SOURCE_DIR}/src/zent/zent_request_builders.cpp
  ${PROJECT_SOURCE_DIR}/src/update/device_return.cpp
  ${PROJECT_SOURCE_DIR}/src/update/gateway_configuration.cpp
  ${PROJECT_SOURCE_DIR}/src/update/gateway_update.cpp
  ${PROJECT_SOURCE_DIR}/src/update/log_line.cpp
  ${PROJECT_SOURCE_DIR}/src/update/logger_update.cpp
  ${PROJECT_SOURCE_DIR}/src/update/reprogramming_log.cpp
  ${PROJECT_SOURCE_DIR}/src/update/update_job_control.cpp
  ${PROJECT_SOURCE_DIR}/src/update/update_worker.cpp
  ${PROJECT_SOURCE_DIR}/src/exports/callback_exports.cpp
  ${PROJECT_SOURCE_DIR}/src/exports/can_exports.cpp
  ${PROJECT_SOURCE_DIR}/src/exports/connection_exports.cpp
  ${PROJECT_SOURCE_DIR}/src/exports/extension_exports.cpp
  ${PROJECT_SOURCE_DIR}/src/exports/live_data_exports.cpp
  ${PROJECT_SOURCE_DIR}/src/exports/log_catalogue_exports.cpp
  ${PROJECT_SOURCE_DIR}/src/exports/log_download_exports.cpp
  ${PROJECT_SOURCE_DIR}/src/exports/mx_clock_exports.cpp
  ${PROJECT_SOURCE_DIR}/src/exports/mx_identity_exports.cpp
  ${PROJECT_SOURCE_DIR}/src/exports/reprogram_exports.cpp
  ${PROJECT_SOURCE_DIR}/src/exports/update_exports.cpp
  ${PROJECT_SOURCE_DIR}/src/exports/zent_info_exports.cpp
  ${PROJECT_SOURCE_DIR}/src/exports/zent_logs_exports.cpp
)

# One list per backend of the platform seam.
set(KORVANE_LIBUSB_BACKEND_SOURCES
  ${PROJECT_SOURCE_DIR}/src/platform/libusb/devices.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/libusb/libusb_platform.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/libusb/mapping.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/libusb/system.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/libusb/threads.cpp
)
set(KORVANE_WIN32_BACKEND_SOURCES
  ${PROJECT_SOURCE_DIR}/src/platform/win32/device_dlls.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/win32/device_presence.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/win32/error_kinds.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/win32/win32_platform.cpp
)
set(KORVANE_WIN32_DLL_MAIN ${PROJECT_SOURCE_DIR}/src/platform/win32/dll_main.cpp)

# The simulated platform and device models.
set(KORVANE_SIM_SOURCES
  ${PROJECT_SOURCE_DIR}/sim/device_catalog.cpp
  ${PROJECT_SOURCE_DIR}/sim/logger_bootloader.cpp
  ${PROJECT_SOURCE_DIR}/sim/mx_logger.cpp
  ${PROJECT_SOURCE_DIR}/sim/mx_logger_can.cpp
  ${PROJECT_SOURCE_DIR}/sim/mx_logger_clock_settings.cpp
  ${PROJECT_SOURCE_DIR}/sim/mx_logger_identity.cpp
  ${PROJECT_SOURCE_DIR}/sim/mx_logger_live_data.cpp
  ${PROJECT_SOURCE_DIR}/sim/mx_logger_reprogram.cpp
  ${PROJECT_SOURCE_DIR}/sim/mx_logger_sd.cpp
  ${PROJECT_SOURCE_DIR}/sim/mx_wire.cpp
  ${PROJECT_SOURCE_DIR}/sim/scripted_model.cpp
  ${PROJECT_SOURCE_DIR}/sim/sim_platform.cpp
  ${PROJECT_SOURCE_DIR}/sim/usb_bulk_pipe.cpp
  ${PROJECT_SOURCE_DIR}/sim/zent_gateway.cpp
  ${PROJECT_SOURCE_DIR}/sim/zent_gateway_bootloader.cpp
  ${PROJECT_SOURCE_DIR}/sim/zent_gateway_information.cpp
  ${PROJECT_SOURCE_DIR}/sim/zent_gateway_logs.cpp
  ${PROJECT_SOURCE_DIR}/sim/zent_wire.cpp
)

# A source file that no list names is a mistake either way (built nowhere,
# or meant to be): configuring stops and names it.
file(GLOB_RECURSE korvane_found_sources CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/src/*.cpp ${PROJECT_SOURCE_DIR}/sim/*.cpp)
set(korvane_listed_sources ${KORVANE_LIBRARY_SOURCES} ${KORVANE_LIBUSB_BACKEND_SOURCES}
  ${KORVANE_WIN32_BACKEND_SOURCES} ${KORVANE_WIN32_DLL_MAIN} ${KORVANE_SIM_SOURCES}
  ${PROJECT_SOURCE_DIR}/sim/library/sim_default_platform.cpp)
foreach(source IN LISTS korvane_found_sources)
  if(NOT source IN_LIST korvane_listed_sources)
    message(FATAL_ERROR "${source} is in no source list of cmake/sources.cmake")
  endif()
endforeach()
