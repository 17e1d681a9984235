const HOST_LABEL = /^(?!-)[A-Za-z0-9-]{1,63}(?<!-)$/;
const IPV4 = /^(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}$/;

/** A machine address is a host name or an IP literal, never a URL, path or option. */
export function isMachineAddress(text: unknown): text is string {
  if (typeof text !== "string" || text.length === 0 || text.length > 253) return false;
  if (IPV4.test(text)) return true;
  const v6 = text.startsWith("[") && text.endsWith("]") ? text.slice(1, -1) : text;
  if (v6.includes(":")) {
    if (!/^[0-9A-Fa-f:.]+$/.test(v6)) return false;
    try {
      return new URL(`http://[${v6}]/`).hostname.length > 0;
    } catch {
      return false;
    }
  }
  if (/^[\d.]+$/.test(text)) return false;
  return text.split(".").every((label) => HOST_LABEL.test(label));
}
