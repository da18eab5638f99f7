# SPDX-License-Identifier: MIT
"""The binding's prototypes are those of the public header: a wrong argument
width is a crash on 32-bit Windows and a silent fault elsewhere."""

import ctypes
import re

import korvane
from korvane import library

from conftest import HEADER

C_TYPES = {
    "void": None,
    "uint8_t": ctypes.c_uint8,
    "uint16_t": ctypes.c_uint16,
    "uint32_t": ctypes.c_uint32,
    "StatusCode": ctypes.c_uint8,
    "const char *": ctypes.c_char_p,
    "char *": ctypes.POINTER(ctypes.c_char),
    "uint8_t *": ctypes.POINTER(ctypes.c_uint8),
    "const uint8_t *": ctypes.POINTER(ctypes.c_uint8),
    "uint16_t *": ctypes.POINTER(ctypes.c_uint16),
    "uint32_t *": ctypes.POINTER(ctypes.c_uint32),
    "CanMessage *": ctypes.POINTER(library.CanMessage),
    "DeviceListEntry *": ctypes.POINTER(library.DeviceListEntry),
    "KorvaneDeviceListCallback": library.DeviceListCallback,
    "KorvaneProgressCallback": library.ProgressCallback,
    "KorvanePresentDevice *": ctypes.POINTER(library.KorvanePresentDevice),
    "KorvaneTransferProgressCallback": library.TransferProgressCallback,
}


def header_prototypes():
    text = re.sub(r"/\*.*?\*/", "", HEADER.read_text(), flags=re.S)
    pattern = re.compile(r"KORVANE_API\s+([\w ]+?)\s+KORVANE_CALL\s+(\w+)\(([^)]*)\);", re.S)
    prototypes = {}
    for result, name, arguments in pattern.findall(text):
        types = []
        for argument in arguments.split(","):
            argument = " ".join(argument.split())
            if argument in ("void", ""):
                continue
            match = re.match(r"(.*?)(\w+)$", argument)
            type_text = match.group(1).strip().replace(" *", " *")
            if type_text.endswith("*") and not type_text.endswith(" *"):
                type_text = type_text[:-1].strip() + " *"
            types.append(type_text)
        prototypes[name] = (result.strip(), types)
    return prototypes


def test_every_export_has_the_header_prototype():
    declared = header_prototypes()
    # The 66 functions, and the header's extension section by name.
    assert len(set(declared) - set(library.EXTENSION)) == 66
    assert set(library.EXTENSION) <= set(declared)
    assert set(declared) == set(library.PROTOTYPES)
    for name, (result, arguments) in declared.items():
        bound_result, bound_arguments = library.PROTOTYPES[name]
        assert C_TYPES[result] is bound_result, name
        assert [C_TYPES[a] for a in arguments] == bound_arguments, name


def test_records_have_the_header_layout():
    assert ctypes.sizeof(korvane.CanMessage) == 79
    assert ctypes.sizeof(korvane.DeviceListEntry) == 15
    assert ctypes.sizeof(korvane.DeviceList) == 151
    assert korvane.CanMessage.waitTime.offset == 11
    assert korvane.CanMessage.data.offset == 15
    assert korvane.DeviceListEntry.identity.offset == 5
    assert ctypes.sizeof(library.KorvanePresentDevice) == 663


def test_the_loaded_library_has_every_function(sim_library):
    lib = korvane.load(sim_library)
    for name in library.PROTOTYPES:
        assert getattr(lib, name).argtypes is not None
