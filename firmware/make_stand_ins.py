#!/usr/bin/env python3
"""Writes the stand-ins for the five firmware images the updater carries.

The release images are the instrument maker's and are not in this repository. The stand-ins
have the release images' sizes and the structure the updater and its tests rely on; every
byte that structure leaves open is filler from SHAKE-256 keyed by the image's name, so the
same bytes come out on every run and on every Python version.

Each stand-in carries STAND_IN_TAG in bytes that its structure leaves open, so that a check
can tell a stand-in from a release image.

    python3 firmware/make_stand_ins.py [OUTPUT_DIR]     (default: this script's folder)
"""

import hashlib
import pathlib
import struct
import sys

STAND_IN_TAG = b"Vireline 6 stand-in firmware image"

# USB processor: a UF2 file for the RP2040's boot drive.
UF2_MAGIC_START0 = 0x0A324655
UF2_MAGIC_START1 = 0x9E5D5157
UF2_MAGIC_END = 0x0AB16F30
UF2_FLAG_FAMILY_ID_PRESENT = 0x2000
RP2040_FAMILY_ID = 0xE48BFF56
UF2_BLOCK_SIZE = 512
UF2_HEADER_SIZE = 32
UF2_DATA_SIZE = 476
UF2_PAYLOAD_SIZE = 256
UF2_BLOCK_COUNT = 216
RP2040_FLASH_BASE = 0x10000000

# Voice processor: Cortex-M flash images, vector table first.
VOICE_INITIAL_STACK_POINTER = 0x20020000
VOICE_UPDATE_RESET_ADDRESS = 0x080002CD
VOICE_RESET_ADDRESS = 0x0806A2C5

# UI processor: an RP2040 flash image and a data image of System Exclusive messages.
SECOND_STAGE_SIZE = 256
SECOND_STAGE_CHECKED_SIZE = 252
SYSEX_START = 0xF0
SYSEX_END = 0xF7
UI_DATA_MESSAGE_COUNT = 155

IMAGE_SIZES = {
    "usb_firmware.uf2": UF2_BLOCK_COUNT * UF2_BLOCK_SIZE,
    "voice_update_firmware.bin": 41_952,
    "ui_firmware.bin": 863_840,
    "ui_data.syx": 981_907,
    "voice_firmware.bin": 723_013,
}


def filler(name: str, length: int) -> bytearray:
    return bytearray(hashlib.shake_256(b"vireline-6 stand-in/" + name.encode()).digest(length))


def end_with_tag(data: bytearray, end: int) -> None:
    data[end - len(STAND_IN_TAG):end] = STAND_IN_TAG


def crc32_mpeg2(data: bytes) -> int:
    """The checksum the RP2040 boot ROM expects after the 252 bytes of the second stage:
    polynomial 0x04C11DB7, initial value all ones, no reflection, no final XOR."""
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else (crc << 1)
            crc &= 0xFFFFFFFF
    return crc


def usb_firmware_uf2() -> bytes:
    payload = filler("usb firmware", UF2_BLOCK_COUNT * UF2_PAYLOAD_SIZE)
    end_with_tag(payload, len(payload))
    blocks = bytearray()
    for number in range(UF2_BLOCK_COUNT):
        start = number * UF2_PAYLOAD_SIZE
        blocks += struct.pack(
            "<8I", UF2_MAGIC_START0, UF2_MAGIC_START1, UF2_FLAG_FAMILY_ID_PRESENT,
            RP2040_FLASH_BASE + start, UF2_PAYLOAD_SIZE, number, UF2_BLOCK_COUNT,
            RP2040_FAMILY_ID)
        blocks += payload[start:start + UF2_PAYLOAD_SIZE]
        blocks += bytes(UF2_DATA_SIZE - UF2_PAYLOAD_SIZE)
        blocks += struct.pack("<I", UF2_MAGIC_END)
    return bytes(blocks)


def voice_image(name: str, size: int, reset_address: int) -> bytes:
    image = filler(name, size)
    struct.pack_into("<II", image, 0, VOICE_INITIAL_STACK_POINTER, reset_address)
    end_with_tag(image, size)
    return bytes(image)


def ui_firmware() -> bytes:
    image = filler("ui firmware", IMAGE_SIZES["ui_firmware.bin"])
    checksum = crc32_mpeg2(image[:SECOND_STAGE_CHECKED_SIZE])
    struct.pack_into("<I", image, SECOND_STAGE_CHECKED_SIZE, checksum)
    end_with_tag(image, len(image))
    return bytes(image)


def ui_data() -> bytes:
    """Back-to-back System Exclusive messages of uneven lengths: F0, 7-bit bytes, F7."""
    size = IMAGE_SIZES["ui_data.syx"]
    count = UI_DATA_MESSAGE_COUNT
    body_total = size - 2 * count
    # Even cut points moved by up to +-1000 bytes; messages stay over 4 KB apart.
    jitter = filler("ui data lengths", 2 * count)
    cuts = [0]
    for i in range(1, count):
        offset = int.from_bytes(jitter[2 * i:2 * i + 2], "little") % 2001 - 1000
        cuts.append(body_total * i // count + offset)
    cuts.append(body_total)
    bodies = bytearray(b & 0x7F for b in filler("ui data", body_total))
    end_with_tag(bodies, body_total)
    data = bytearray()
    for start, end in zip(cuts, cuts[1:]):
        data.append(SYSEX_START)
        data += bodies[start:end]
        data.append(SYSEX_END)
    return bytes(data)


def stand_ins() -> dict[str, bytes]:
    images = {
        "usb_firmware.uf2": usb_firmware_uf2(),
        "voice_update_firmware.bin": voice_image(
            "voice update firmware", IMAGE_SIZES["voice_update_firmware.bin"],
            VOICE_UPDATE_RESET_ADDRESS),
        "ui_firmware.bin": ui_firmware(),
        "ui_data.syx": ui_data(),
        "voice_firmware.bin": voice_image(
            "voice firmware", IMAGE_SIZES["voice_firmware.bin"], VOICE_RESET_ADDRESS),
    }
    for name, image in images.items():
        assert len(image) == IMAGE_SIZES[name], name
    return images


def write_stand_ins(folder: pathlib.Path) -> None:
    folder.mkdir(parents=True, exist_ok=True)
    for name, image in stand_ins().items():
        (folder / name).write_bytes(image)


if __name__ == "__main__":
    if len(sys.argv) > 2:
        sys.exit(f"usage: {sys.argv[0]} [OUTPUT_DIR]")
    output_dir = pathlib.Path(sys.argv[1]) if len(sys.argv) == 2 else pathlib.Path(__file__).parent
    write_stand_ins(output_dir)
