"use strict";

// A server address as the role choice and the connecting page read it. The
// shell checks and normalises an address again in full before it stores one.

// Completes the common forms of what the user typed (or an installer wrote):
// a scheme and the port 3000 where they are missing, no path.
function normalizar(texto) {
  const limpio = String(texto ?? "").trim();
  if (!limpio) return null;
  if (/^https?:\/\//i.test(limpio)) return limpio;
  let resto = limpio;
  const barra = resto.indexOf("/");
  if (barra >= 0) resto = resto.slice(0, barra);
  if (!/:\d+$/.test(resto)) resto += ":3000";
  return "http://" + resto;
}

// The completed address when it is an absolute http or https one with a host,
// else null: the window must never read it as one of its own pages or as
// another scheme.
function direccionWeb(texto) {
  const completa = normalizar(texto);
  if (!completa) return null;
  try {
    const leida = new URL(completa);
    if ((leida.protocol === "http:" || leida.protocol === "https:") && leida.hostname) {
      return completa;
    }
  } catch (error) {
    // Not an address at all.
  }
  return null;
}
