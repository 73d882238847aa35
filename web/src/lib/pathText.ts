// Paths come from the program as text in which every byte of a name that is
// not UTF-8 stands as the private-use character U+EF00 + byte (the program's
// src/paths/text.hpp). The page hands such text back unchanged, so the file
// still opens; only what it shows goes through `pathDisplay`.

const ESCAPED_RUN = /[\uEF80-\uEFFF]+/g;
const decoder = new TextDecoder('utf-8', { ignoreBOM: true });

/**
 * The path as a person sees it: the escaped bytes decoded as UTF-8, each
 * ill-formed part shown as U+FFFD, as the program shows a file's name.
 */
export function pathDisplay(text: string): string {
  return text.replace(ESCAPED_RUN, (run) =>
    decoder.decode(Uint8Array.from(run, (c) => c.charCodeAt(0) - 0xef00)),
  );
}
