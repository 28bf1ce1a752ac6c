// The page's style sheet is linked in the document with media that match nothing, so the
// splash screen is painted, and its sprites start, without waiting for it. The page takes the
// sheet in just before its first render, once it has loaded, so the main screen is never
// drawn without its styles. A sheet that failed to load does not hold the page back: the
// document's load (which waits for the sheet's fetch either way) ends the wait too.
export function takeStyleSheet(doc: Document = document): Promise<void> {
  const link = doc.querySelector<HTMLLinkElement>("link[data-page-style]");
  if (!link) return Promise.resolve();
  const take = () => {
    link.media = "all";
  };
  if (link.sheet || doc.readyState === "complete") {
    take();
    return Promise.resolve();
  }
  return new Promise((done) => {
    const finish = () => {
      link.removeEventListener("load", finish);
      link.removeEventListener("error", finish);
      window.removeEventListener("load", finish);
      take();
      done();
    };
    link.addEventListener("load", finish);
    link.addEventListener("error", finish);
    window.addEventListener("load", finish);
  });
}
