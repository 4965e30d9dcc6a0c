// How the join page names what a peer sends it, by the same rules as the program:
// an offered file's name as it is saved, a size for people, a name for the join URL.
'use strict';

(function (global) {
  const kMaxNameBytes = 255;
  const kMaxExtensionBytes = 32;
  const encoder = new TextEncoder();
  const decoder = new TextDecoder();

  // Controls, line breaks, and marks and overrides that make a name read as something
  // else ("invoice\u202Efdp.exe" shows as "invoiceexe.pdf").
  function isHidden(cp) {
    if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) return true;
    if (cp === 0x2028 || cp === 0x2029) return true;
    if ((cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069)) return true;
    return cp === 0x200e || cp === 0x200f || cp === 0x061c || cp === 0xfeff;
  }

  // The extension with its dot ("" when none) and the stem before it; ".tar" stays with
  // the compression after it.
  function splitName(bytes) {
    let dot = bytes.lastIndexOf(0x2e);
    if (dot <= 0 || bytes.length - dot > kMaxExtensionBytes) return [bytes, new Uint8Array(0)];
    const tar = decoder.decode(bytes.subarray(Math.max(0, dot - 4), dot)).toLowerCase();
    if (dot > 4 && bytes.length - (dot - 4) <= kMaxExtensionBytes && tar === '.tar') dot -= 4;
    return [bytes.subarray(0, dot), bytes.subarray(dot)];
  }

  function cutAtCharacter(bytes, max) {
    if (bytes.length <= max) return bytes;
    let end = max;
    while (end > 0 && (bytes[end] & 0xc0) === 0x80) --end;
    return bytes.subarray(0, end);
  }

  // A name that fits a folder entry (255 bytes of UTF-8), its extension kept.
  function fitName(name) {
    const bytes = encoder.encode(name);
    if (bytes.length <= kMaxNameBytes) return name;
    const [stem, extension] = splitName(bytes);
    if (extension.length >= kMaxNameBytes) return decoder.decode(cutAtCharacter(bytes, kMaxNameBytes));
    const kept = cutAtCharacter(stem, kMaxNameBytes - extension.length);
    return decoder.decode(kept) + decoder.decode(extension);
  }

  // The offered name reduced to one plain name: no folder parts, nothing hidden, no
  // blanks at either end, no leading dot (a dot file in the downloads folder is neither
  // shown nor harmless), "download" for nothing, and short enough for any folder.
  function safeFileName(offered) {
    let name = String(offered).replace(/\\/g, '/');
    name = name.slice(name.lastIndexOf('/') + 1);
    let clean = '';
    for (const c of name) {
      if (!isHidden(c.codePointAt(0))) clean += c;
    }
    clean = clean.trim();
    if (clean === '' || clean === '.' || clean === '..') return 'download';
    clean = clean.replace(/^\.+/, (dots) => '_'.repeat(dots.length));
    return fitName(clean);
  }

  function formatSize(bytes) {
    if (!Number.isFinite(bytes) || bytes < 0) return '';
    if (bytes < 1024) return bytes + ' B';
    const units = ['KB', 'MB', 'GB', 'TB'];
    let value = bytes / 1024;
    let unit = 0;
    while (value >= 1024 && unit < units.length - 1) {
      value /= 1024;
      ++unit;
    }
    return (value >= 100 ? value.toFixed(0) : value.toFixed(1)) + ' ' + units[unit];
  }

  function base64Utf8(text) {
    let binary = '';
    for (const byte of encoder.encode(text)) binary += String.fromCharCode(byte);
    return btoa(binary);
  }

  function bytesFromBase64(text) {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  global.QJNames = {safeFileName, formatSize, base64Utf8, bytesFromBase64};
})(window);
