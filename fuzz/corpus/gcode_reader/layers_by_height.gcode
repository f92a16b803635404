;LAYER_CHANGE
;Z:0.2
;HEIGHT:0.2
G1 Z.2 F7800
;TYPE:External perimeter
G1 X10 Y0 E1.5 F1200
G1 E-2
G1 Z.6
G1 X0 Y10
G1 Z.2
G1 E2
;TYPE:Support material interface
G1 X0 Y0 E3
;LAYER_CHANGE
;Z:0.4
G1 Z.4
;TYPE:Internal infill
G3 X10 Y10 I5 J5 E4
G1 Z0.2
G1 X5 E5
; filament_diameter = 2.85,1.75
