"use strict";

// Fixed at start: the page's mode comes from its address.
const parametros = new URLSearchParams(window.location.search);
const esReconfiguracionTerminal = parametros.get("reconfigurar") === "terminal";

// Only the first sentence of the server button's description, shown again
// after a failed save.
const DESCRIPCION_SERVIDOR =
  "La computadora principal: acá viven los datos, los productos y las ventas.";

// A connect still waiting for the shell; a second one would store the role
// and stop the services again for nothing.
let conectando = false;

// The completed address that the last test found, while the input still
// holds it: only that address may be connected to.
let probada = null;

function $(id) {
  return document.getElementById(id);
}

function mostrarError(error) {
  const texto = error instanceof Error ? error.message : String(error);
  const panel = $("estadoGeneral");
  panel.textContent = "No se pudo comunicar con la aplicación: " + texto;
  panel.style.display = "block";
  console.error("[modo]", error);
}

// Looked up at every call, so a bridge that appears late is still found.
function obtenerInvoke() {
  const puente = window.nativeBridge;
  const invoke = puente ? puente.invoke : undefined;
  if (typeof invoke !== "function") {
    throw new Error("el puente interno no está disponible");
  }
  return invoke.bind(puente);
}

async function invocar(comando, args) {
  return obtenerInvoke()(comando, args);
}

function mostrarResultado(texto, clase) {
  const resultado = $("resultado");
  resultado.textContent = texto;
  resultado.className = clase;
}

async function elegirServidor() {
  const boton = $("btnServidor");
  const detalle = boton.querySelector("span");
  boton.disabled = true;
  detalle.textContent = "Guardando configuración e iniciando el sistema…";
  try {
    await invocar("guardar_modo", { modo: "servidor", servidor: null });
  } catch (error) {
    boton.disabled = false;
    detalle.textContent = DESCRIPCION_SERVIDOR;
    mostrarError(error);
    return;
  }
  // The shell enters the point-of-sale application once the backend answers.
  const bloque = document.createElement("div");
  bloque.className = "wrap";
  bloque.style.textAlign = "center";
  bloque.textContent = "Iniciando el sistema…";
  document.body.replaceChildren(bloque);
}

function mostrarTerminal() {
  $("formTerminal").style.display = "block";
  $("direccion").focus();
}

// An edit takes the tested address away, and with it the connect button.
function alEditar() {
  if (normalizar($("direccion").value) === probada) return;
  probada = null;
  $("btnConectar").disabled = true;
  mostrarResultado("", "");
}

async function probar() {
  const url = normalizar($("direccion").value);
  if (!url) {
    mostrarResultado("Escribí la dirección del servidor.", "mal");
    return;
  }
  mostrarResultado("Probando…", "");
  const botonProbar = $("btnProbar");
  botonProbar.disabled = true;
  try {
    const encontrado = await invocar("probar_servidor", { url });
    // The answer is about a text that the input no longer holds.
    if (normalizar($("direccion").value) !== url) return;
    if (encontrado === true) {
      mostrarResultado("✓ Servidor encontrado en " + url, "ok");
      probada = url;
      $("btnConectar").disabled = false;
    } else {
      probada = null;
      mostrarResultado(
        "No se encontró un Tarvelo en " +
          url +
          ". Revisá la dirección y que el servidor esté prendido.",
        "mal"
      );
      $("btnConectar").disabled = true;
    }
  } catch (error) {
    mostrarResultado("No se pudo probar: " + String(error), "mal");
    mostrarError(error);
  } finally {
    botonProbar.disabled = false;
  }
}

// The form the shell stored (a name resolved to its IPv4 address, the port it
// checked), which is where the terminal must go; the typed form only when the
// record cannot be read back.
async function servidorGuardado(respaldo) {
  try {
    const actual = await invocar("leer_modo_actual");
    if (actual && typeof actual.servidor === "string" && actual.servidor) {
      return actual.servidor;
    }
  } catch (error) {
    console.warn("[modo] no se pudo leer el servidor guardado", error);
  }
  return respaldo;
}

async function conectar() {
  const url = normalizar($("direccion").value);
  if (!url || conectando || url !== probada) return;
  conectando = true;
  try {
    let destino;
    if (esReconfiguracionTerminal) {
      destino = await invocar("cambiar_servidor_terminal", { servidor: url });
    } else {
      await invocar("guardar_modo", { modo: "terminal", servidor: url });
      destino = await servidorGuardado(url);
    }
    const direccion = typeof destino === "string" && destino ? destino : url;
    window.location.replace("conectando.html?s=" + encodeURIComponent(direccion));
  } catch (error) {
    mostrarError(error);
  } finally {
    conectando = false;
  }
}

function iniciar() {
  if (esReconfiguracionTerminal) {
    $("btnServidor").style.display = "none";
    $("btnTerminal").style.display = "none";
    $("preguntaModo").textContent = "Cambiar el servidor de esta terminal";
    $("pieModo").textContent =
      "Esta computadora seguirá siendo una terminal. Para usarla como servidor hace falta una instalación nueva y limpia.";
    $("direccion").value = parametros.get("servidor") ?? "";
    mostrarTerminal();
  } else {
    $("btnServidor").addEventListener("click", elegirServidor);
    $("btnTerminal").addEventListener("click", mostrarTerminal);
  }

  $("btnProbar").addEventListener("click", probar);
  $("btnConectar").addEventListener("click", conectar);
  $("direccion").addEventListener("input", alEditar);
  $("direccion").addEventListener("keydown", (evento) => {
    if (evento.key !== "Enter") return;
    if (!$("btnConectar").disabled) {
      conectar();
    } else if (!$("btnProbar").disabled) {
      // Like the button itself: no second test while one is running.
      probar();
    }
  });

  try {
    obtenerInvoke();
    console.info("[modo] puente interno disponible");
  } catch (error) {
    mostrarError(error);
  }
}

document.addEventListener("DOMContentLoaded", iniciar);
