#!/usr/bin/env python3
"""The standalone simulator's voice boot loader driven by stm32flash, a standard client of
the STM32 serial boot loader: it writes the voice image with its own verify, reads it back,
and both that copy and the flash the simulator kept must equal the image byte for byte.

Usage: stm32flash_round_trip.py SIMULATOR IMAGE
Exits with 77 (skipped) where stm32flash is not installed.
"""

import pathlib
import shutil
import subprocess
import sys
import tempfile

FLASH_BASE = 0x08000000
PRODUCT_ID = "0x0450"
# Guards against a hang only; each run takes a few seconds.
GUARD_SECONDS = 120


def stm32flash(device, *args):
    # stm32flash asks for even parity by default and refuses a port whose settings read back
    # otherwise. A pseudo-terminal cannot keep parity (the kernel clears it on every change),
    # and parity means nothing without a wire, so the line runs without it.
    command = ["stm32flash", "-m", "8n1", *args, device]
    result = subprocess.run(command, capture_output=True, text=True, timeout=GUARD_SECONDS)
    if result.returncode != 0:
        sys.exit(f"{' '.join(command)} failed with {result.returncode}:\n{result.stdout}{result.stderr}")
    return result.stdout


def main(simulator, image_path):
    if shutil.which("stm32flash") is None:
        print("stm32flash is not installed (scripts/install-deps installs it)")
        return 77
    image = pathlib.Path(image_path).read_bytes()
    with tempfile.TemporaryDirectory() as folder:
        folder = pathlib.Path(folder)
        with subprocess.Popen([simulator, folder / "flash"], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True) as sim:
            try:
                device = sim.stdout.readline().strip()
                sim.stdin.write("StartVoiceBootloader\n")
                sim.stdin.flush()
                if sim.stdout.readline().strip() != "StartVoiceBootloader":
                    sys.exit("the simulator did not hand the line to the voice boot loader")

                written = stm32flash(device, "-w", image_path, "-v", "-S", hex(FLASH_BASE))
                if PRODUCT_ID not in written:
                    sys.exit(f"stm32flash did not see product {PRODUCT_ID}:\n{written}")
                if "Wrote and verified" not in written:
                    sys.exit(f"stm32flash did not verify:\n{written}")
                copy = folder / "read-back.bin"
                stm32flash(device, "-r", str(copy), "-S", f"{hex(FLASH_BASE)}:{len(image)}")
                if copy.read_bytes() != image:
                    sys.exit("what stm32flash read back differs from the image")
            finally:
                sim.stdin.close()
                try:
                    sim.wait(timeout=GUARD_SECONDS)
                except subprocess.TimeoutExpired:
                    sim.kill()
                    raise
        if sim.returncode != 0:
            sys.exit(f"the simulator ended with {sim.returncode}")
        if (folder / "flash" / "voice-flash.bin").read_bytes()[:len(image)] != image:
            sys.exit("the flash the simulator kept differs from the image")
    print(f"stm32flash wrote, verified and read back {len(image)} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
