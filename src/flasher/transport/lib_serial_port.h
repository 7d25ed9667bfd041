#pragma once

#include <libserialport.h>

// libserialport, opened at its first use: only the USB screen talks to serial
// ports, so the library is not loaded with the program before the first frame.
struct LibSerialPort {
    decltype(&::sp_blocking_read_next) blocking_read_next;
    decltype(&::sp_blocking_write) blocking_write;
    decltype(&::sp_close) close;
    decltype(&::sp_drain) drain;
    decltype(&::sp_flush) flush;
    decltype(&::sp_free_config) free_config;
    decltype(&::sp_free_error_message) free_error_message;
    decltype(&::sp_free_port) free_port;
    decltype(&::sp_free_port_list) free_port_list;
    decltype(&::sp_get_config) get_config;
    decltype(&::sp_get_port_by_name) get_port_by_name;
    decltype(&::sp_get_port_name) get_port_name;
    decltype(&::sp_last_error_message) last_error_message;
    decltype(&::sp_list_ports) list_ports;
    decltype(&::sp_new_config) new_config;
    decltype(&::sp_nonblocking_read) nonblocking_read;
    decltype(&::sp_nonblocking_write) nonblocking_write;
    decltype(&::sp_open) open;
    decltype(&::sp_set_config) set_config;
    decltype(&::sp_set_config_baudrate) set_config_baudrate;
    decltype(&::sp_set_config_bits) set_config_bits;
    decltype(&::sp_set_config_dtr) set_config_dtr;
    decltype(&::sp_set_config_flowcontrol) set_config_flowcontrol;
    decltype(&::sp_set_config_parity) set_config_parity;
    decltype(&::sp_set_config_rts) set_config_rts;
    decltype(&::sp_set_config_stopbits) set_config_stopbits;

    // The library's functions, opened on the first call; a TransportException
    // when the library or one of them cannot be found.
    static const LibSerialPort &get();
};
