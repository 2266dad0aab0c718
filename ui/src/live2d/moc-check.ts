// A look at a ".moc3" file's own layout before the Core is given it. The Core
// reads the sections wherever the file's offset table points, without
// checking them (this Core has no consistency check): a file with a valid
// header and garbage behind it can make model creation throw, run for half a
// minute, or leave the Core refusing every later model of the page.

const HEADER_BYTES = 64;
const OFFSET_ENTRIES = 160;
const TABLE_END = HEADER_BYTES + OFFSET_ENTRIES * 4;
const COUNT_ENTRIES = 32;

/** True when the header, the section offset table and the count table are plausible. */
export function mocLooksReadable(bytes: ArrayBuffer, latestMocVersion: number): boolean {
  if (bytes.byteLength < TABLE_END) return false;
  const view = new DataView(bytes);
  const magic = String.fromCharCode(...new Uint8Array(bytes, 0, 4));
  const version = view.getUint8(4);
  const endian = view.getUint8(5);
  if (magic !== "MOC3" || version < 1 || version > latestMocVersion || endian > 1) return false;
  const little = endian === 0;
  const size = bytes.byteLength;

  // Used sections come first, in file order, inside the file; unused ones are 0.
  let previous = TABLE_END;
  let ended = false;
  for (let i = 0; i < OFFSET_ENTRIES; i++) {
    const offset = view.getUint32(HEADER_BYTES + i * 4, little);
    if (offset === 0) {
      if (i === 0) return false;
      ended = true;
      continue;
    }
    if (ended || offset < previous || offset > size) return false;
    previous = offset;
  }

  // The first section counts the model's elements; none can outnumber the bytes.
  const counts = view.getUint32(HEADER_BYTES, little);
  if (counts + COUNT_ENTRIES * 4 > size) return false;
  for (let i = 0; i < COUNT_ENTRIES; i++) {
    if (view.getUint32(counts + i * 4, little) > size) return false;
  }
  return true;
}
