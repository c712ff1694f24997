// The little the pages do in the browser: check that two passwords match, ask before anything that cannot be
// undone, and show that a long command is still working. What a save stored the server says on its page.
"use strict";

var texts = { confirm: "{lng 19}" };

function show(id) {
    var element = document.getElementById(id);
    if (element) element.hidden = false;
    return element;
}

function passwordsMatch(form) {
    var fields = form.querySelectorAll("input[data-same-as]");
    for (var i = 0; i < fields.length; i++) {
        var other = form.elements[fields[i].getAttribute("data-same-as")];
        if (other && other.value !== fields[i].value) {
            show("mismatch").scrollIntoView();
            fields[i].focus();
            return false;
        }
    }
    document.getElementById("mismatch").hidden = true;
    return true;
}

function onSubmit(event) {
    var form = event.target;
    if (!passwordsMatch(form)) { event.preventDefault(); return; }
    var question = form.getAttribute("data-ask");
    if (question !== null && !window.confirm(question || texts.confirm)) { event.preventDefault(); return; }
    var flag = form.getAttribute("data-flag");
    if (flag) sessionStorage.setItem("flag", flag);
    var working = form.getAttribute("data-working");
    if (working) {
        show(working);
        var buttons = form.querySelectorAll("button");
        // Disabled after the submission has taken the button's value.
        setTimeout(function () { buttons.forEach(function (b) { b.disabled = true; }); }, 0);
    }
}

// After a restart the session is gone: wait until the base answers again, then log in anew.
function waitForRestart() {
    var gone = false;
    function poll() {
        fetch("img/favicon.ico", { cache: "no-store" }).then(function (reply) {
            if (reply.ok && gone) location.href = "login.htm"; else setTimeout(poll, 2000);
        }, function () { gone = true; setTimeout(poll, 2000); });
    }
    setTimeout(poll, 4000);
}

document.addEventListener("DOMContentLoaded", function () {
    document.querySelectorAll("form").forEach(function (form) { form.addEventListener("submit", onSubmit); });
    var heading = document.querySelector("main h1");
    if (heading) document.title = heading.textContent + " \u2013 velk z7";
    if (document.getElementById("restarting")) waitForRestart();
    var shot = document.getElementById("screen");
    // The handset sends its screen in blocks; the picture is fetched again once it has had time to arrive.
    if (shot && sessionStorage.getItem("flag") === "shot") {
        sessionStorage.removeItem("flag");
        setTimeout(function () { shot.src = "screen.bmp?t=" + Date.now(); }, 3000);
    }
});
