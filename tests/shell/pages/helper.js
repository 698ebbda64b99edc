window.helperRan = true;
