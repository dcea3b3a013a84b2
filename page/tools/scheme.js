// The headers that the plug-in's "kelmar" scheme sends with every response, for the servers that
// stand in for it here: the preview server and the browser tests. Both must meet the same policy as
// the web view, or a page that passes here could break in the plug-in.

export const contentSecurityPolicy =
  "default-src 'none'; script-src 'self' kelmar://ui; style-src 'self' kelmar://ui; " +
  "font-src 'self' kelmar://ui; img-src data:; connect-src 'self' kelmar://ui; base-uri 'none'; " +
  "form-action 'none'; object-src 'none'; frame-ancestors 'none'";

/** @type {Record<string, string>} */
const mimeTypes = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".woff2": "font/woff2",
};

/** The Content-Type of a built file, by its extension; undefined for any other kind of file. */
export function mimeTypeOf(/** @type {string} */ path) {
  const dot = path.lastIndexOf(".");
  return dot < 0 ? undefined : mimeTypes[path.slice(dot)];
}

/** The response headers for a body of the given type. */
export function schemeHeaders(/** @type {string} */ contentType) {
  return {
    "Content-Type": contentType,
    "Cache-Control": "no-store",
    "Content-Security-Policy": contentSecurityPolicy,
  };
}

/**
 * The file path that a request path asks for: the query and fragment dropped, the leading slash
 * dropped, and the empty path taken as index.html. Nothing is decoded or normalised, so only the
 * exact path of a file matches, as in the plug-in.
 */
export function requestedFile(/** @type {string} */ requestPath) {
  const path = requestPath.replace(/[?#].*$/s, "").replace(/^\//, "");
  return path === "" ? "index.html" : path;
}
