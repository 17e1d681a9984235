// Hides secrets before any text leaves the page.

const BEARER = /Bearer\s+[A-Za-z0-9._~+/=-]+/gi;
const SECRET_PARAM =
  /([?&#](?:token|access_token|refresh_token|id_token|code|key|api_key|secret|password|otp)=)[^&#\s]*/gi;

const isLocalChar = (c: string) => /[A-Za-z0-9.\-_%+]/.test(c);
const isDomainChar = (c: string) => /[A-Za-z0-9.-]/.test(c);
const isLetter = (c: string) => /[A-Za-z]/.test(c);

function scrubEmails(text: string): string {
  let out = "";
  let copied = 0;
  let i = text.indexOf("@");
  while (i >= 0) {
    let start = i;
    while (start > copied && isLocalChar(text[start - 1])) start--;
    let runEnd = i + 1;
    while (runEnd < text.length && isDomainChar(text[runEnd])) runEnd++;
    const run = text.slice(i + 1, runEnd);
    // From the run's end, the last "." (not its first character) followed by
    // at least two letters ends the address after those letters.
    let end = -1;
    for (let d = run.length - 1; d >= 1 && end < 0; d--) {
      if (run[d] !== ".") continue;
      let letters = 0;
      while (d + 1 + letters < run.length && isLetter(run[d + 1 + letters])) letters++;
      if (letters >= 2) end = i + 1 + d + 1 + letters;
    }
    if (start < i && end > 0) {
      out += text.slice(copied, start) + "[e-posta]";
      copied = end;
      i = text.indexOf("@", end);
    } else {
      i = text.indexOf("@", i + 1);
    }
  }
  return out + text.slice(copied);
}

export function scrubText(text: string): string {
  return scrubEmails(text.replace(BEARER, "Bearer [gizli]").replace(SECRET_PARAM, "$1[gizli]"));
}
