#!/usr/bin/env python3
"""Sets the package code and the two dates of an MSI's summary information, in place.

wixl writes a random package code and the current time (creation and last save) into the summary
information stream of every MSI it builds, and has no option against it. A release must come out the same
from the same commit, so the script gives both: a package code derived from what is in the package, and
the commit's time. The values are overwritten where they stand: the package code is always 38 characters
and a date 8 bytes, so no stream changes its size and the rest of the file stays as wixl wrote it.

    msi_summary.py FILE.msi {PACKAGE-CODE} UNIX-TIME

An MSI is an OLE compound file; the summary information is the stream "\\x05SummaryInformation", an OLE
property set (section FMTID_SummaryInformation) of a few hundred bytes, so it lives in the mini stream.
"""
import struct
import sys
import uuid

SIGNATURE = bytes.fromhex("D0CF11E0A1B11AE1")
END_OF_CHAIN = 0xFFFFFFFE
FMTID_SUMMARY = uuid.UUID("F29F85E0-4FF9-1068-AB91-08002B27B3D9").bytes_le
PID_REVNUMBER, PID_CREATE_DTM, PID_LASTSAVE_DTM = 9, 12, 13
VT_LPSTR, VT_FILETIME = 30, 64
STREAM_NAME = "\x05SummaryInformation"


class Fail(Exception):
    pass


class CompoundFile:
    """Just enough of the format to find where each byte of a stream lies in the file."""

    def __init__(self, data):
        if data[:8] != SIGNATURE:
            raise Fail("not an OLE compound file")
        self.data = data
        sector_shift, mini_shift = struct.unpack_from("<HH", data, 0x1E)
        self.sector = 1 << sector_shift
        self.mini = 1 << mini_shift
        (fat_sectors, self.dir_start, _, self.cutoff, self.minifat_start, minifat_sectors, difat_start,
         difat_sectors) = struct.unpack_from("<IIIIIIII", data, 0x2C)
        difat = list(struct.unpack_from("<109I", data, 0x4C))
        next_difat = difat_start
        for _ in range(difat_sectors):
            entries = struct.unpack_from("<%dI" % (self.sector // 4), data, self.offset(next_difat))
            difat.extend(entries[:-1])
            next_difat = entries[-1]
        fat_bytes = b"".join(self.read_sector(s) for s in difat[:fat_sectors])
        self.fat = struct.unpack("<%dI" % (len(fat_bytes) // 4), fat_bytes)
        minifat_bytes = b"".join(self.read_sector(s) for s in self.chain(self.minifat_start))
        self.minifat = struct.unpack("<%dI" % (len(minifat_bytes) // 4), minifat_bytes)
        self.entries = self.directory()
        root = self.entries[0]
        self.ministream_sectors = list(self.chain(root["start"]))

    def offset(self, sector):
        return (sector + 1) * self.sector

    def read_sector(self, sector):
        return self.data[self.offset(sector):self.offset(sector) + self.sector]

    def chain(self, start, table=None):
        table = self.fat if table is None else table
        seen = set()
        sector = start
        while sector != END_OF_CHAIN:
            if sector in seen or sector >= len(table):
                raise Fail("broken sector chain")
            seen.add(sector)
            yield sector
            sector = table[sector]

    def directory(self):
        raw = b"".join(self.read_sector(s) for s in self.chain(self.dir_start))
        entries = []
        for i in range(len(raw) // 128):
            e = raw[i * 128:(i + 1) * 128]
            name_len = struct.unpack_from("<H", e, 0x40)[0]
            name = e[:max(name_len - 2, 0)].decode("utf-16-le", "replace")
            entries.append({"name": name, "type": e[0x42], "start": struct.unpack_from("<I", e, 0x74)[0],
                            "size": struct.unpack_from("<Q", e, 0x78)[0] & 0xFFFFFFFF})
        return entries

    def stream_offsets(self, name):
        """The file offset of every byte of the stream, in order."""
        entry = next((e for e in self.entries if e["type"] == 2 and e["name"] == name), None)
        if entry is None:
            raise Fail("no stream %r" % name)
        offsets = []
        if entry["size"] < self.cutoff:
            per_sector = self.sector // self.mini
            for m in self.chain(entry["start"], self.minifat):
                big = self.ministream_sectors[m // per_sector]
                base = self.offset(big) + (m % per_sector) * self.mini
                offsets.extend(range(base, base + self.mini))
        else:
            for s in self.chain(entry["start"]):
                base = self.offset(s)
                offsets.extend(range(base, base + self.sector))
        if len(offsets) < entry["size"]:
            raise Fail("stream %r is shorter than its directory entry says" % name)
        return offsets[:entry["size"]]


def summary_fields(stream):
    """Offsets within the stream of the package code's characters and of the two dates."""
    if struct.unpack_from("<H", stream, 0)[0] != 0xFFFE:
        raise Fail("the summary information is no property set")
    if stream[28:44] != FMTID_SUMMARY:
        raise Fail("the property set is not the summary information")
    section = struct.unpack_from("<I", stream, 44)[0]
    count = struct.unpack_from("<I", stream, section + 4)[0]
    fields = {}
    for i in range(count):
        pid, where = struct.unpack_from("<II", stream, section + 8 + 8 * i)
        value = section + where
        vtype = struct.unpack_from("<I", stream, value)[0]
        if pid == PID_REVNUMBER and vtype == VT_LPSTR:
            length = struct.unpack_from("<I", stream, value + 4)[0]
            fields[pid] = (value + 8, length)
        elif pid in (PID_CREATE_DTM, PID_LASTSAVE_DTM) and vtype == VT_FILETIME:
            fields[pid] = (value + 4, 8)
    return fields


def main(argv):
    if len(argv) != 4:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    path, code, when = argv[1], argv[2], int(argv[3])
    code_bytes = str(uuid.UUID(code)).upper().join("{}").encode("ascii") + b"\0"
    filetime = struct.pack("<Q", (when + 11644473600) * 10_000_000)
    with open(path, "rb") as f:
        data = bytearray(f.read())
    try:
        offsets = CompoundFile(bytes(data)).stream_offsets(STREAM_NAME)
        stream = bytes(data[o] for o in offsets)
        fields = summary_fields(stream)
        wanted = {PID_REVNUMBER: code_bytes, PID_CREATE_DTM: filetime, PID_LASTSAVE_DTM: filetime}
        for pid, value in wanted.items():
            if pid not in fields:
                raise Fail("the summary information has no property %d of the expected type" % pid)
            start, length = fields[pid]
            if length != len(value):
                raise Fail("property %d holds %d bytes, not %d" % (pid, length, len(value)))
            for i, byte in enumerate(value):
                data[offsets[start + i]] = byte
    except (Fail, struct.error, IndexError) as e:
        print("msi_summary: %s: %s" % (path, e), file=sys.stderr)
        return 1
    with open(path, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
